/*
 * Appended values collect in a write buffer that goes to an unnamed temporary file each time it
 * fills. Once a write falls short, the file stays as it is and later values go to memory until
 * clear(). Indexes run on across both parts, with in_file as the border: reads below it go through
 * a one-block cache, reads from it on go to the buffer or to memory. A copy holds its own
 * descriptor for the file part and its own vector for the rest.
 */
#include "panels/chart_value_file.h"

#include "journal/unnamed_file.h"

#include <QDir>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <unistd.h>
#endif

#if defined(Q_OS_UNIX)
namespace {

// Moves `bytes` at file offset `offset` with pread or pwrite, on through
// interruptions and short transfers; returns how many moved.
template <typename Transfer>
qint64 transfer_all(Transfer transfer, qint64 bytes, qint64 offset)
{
    // A result of 0, such as the end of the file, ends the loop, which would otherwise spin. The
    // count can therefore be short, and callers must compare it with what they asked for.
    qint64 moved = 0;
    while (moved < bytes) {
        const ssize_t done = transfer(moved, std::size_t(bytes - moved), off_t(offset + moved));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            break;
        moved += done;
    }
    return moved;
}

} // namespace
#endif

ChartValueFile::~ChartValueFile()
{
    close_file();
}

void ChartValueFile::close_file()
{
#if defined(Q_OS_UNIX)
    if (descriptor >= 0)
        ::close(descriptor);
#endif
    descriptor = -1;
}

// Emptying the cache matters: its old block would otherwise answer for the same indexes once new
// values reach a new file. Resetting file_failed lets the next full buffer try a file again.
void ChartValueFile::clear()
{
    close_file();
    file_failed = false;
    in_file = 0;
    buffer.reset();
    buffered = 0;
    in_memory.clear();
    cache.reset();
    cache_first = 0;
    cache_count = 0;
}

bool ChartValueFile::open_file()
{
    // Empty where the temporary folder does not exist: then no file at all,
    // rather than one in the working or the root folder.
    const QString folder = QDir::tempPath();
    if (folder.isEmpty())
        return false;
    descriptor = open_unnamed_file(folder);
    return descriptor >= 0;
}

void ChartValueFile::append(double value)
{
    if (file_failed) {
        in_memory.push_back(value);
        return;
    }
    if (!buffer)
        buffer.reset(new double[buffer_size]);
    buffer[std::size_t(buffered++)] = value;
    if (buffered == buffer_size)
        flush();
}

void ChartValueFile::flush()
{
    qint64 written_bytes = 0;
    const qint64 bytes = buffered * qint64(sizeof(double));
#if defined(Q_OS_UNIX)
    // The file is created at the first full buffer, so fewer than 8192 values never need one.
    if (descriptor >= 0 || open_file()) {
        const char *data = reinterpret_cast<const char *>(buffer.get());
        written_bytes = transfer_all(
            [&](qint64 done, std::size_t size, off_t at) { return ::pwrite(descriptor, data + done, size, at); }, bytes,
            in_file * qint64(sizeof(double)));
    }
#endif
    // Only whole values count as written; a torn last one is kept in memory.
    const qint64 written = written_bytes / qint64(sizeof(double));
    // Example: if 20000 of 65536 bytes get written, 2500 values count as in the file and the other
    // 5692 move to memory. They go in before any later append, so in_memory[0] is the value at
    // index in_file.
    in_file += written;
    if (written < buffered) {
        file_failed = true;
        for (qint64 i = written; i < buffered; ++i)
            in_memory.push_back(buffer[std::size_t(i)]);
        buffer.reset();
    }
    buffered = 0;
}

double ChartValueFile::at(qint64 index) const
{
    if (index >= in_file) {
        const qint64 after_file = index - in_file;
        return file_failed ? in_memory[std::size_t(after_file)] : buffer[std::size_t(after_file)];
    }
    if (index < cache_first || index >= cache_first + cache_count)
        return read_through_cache(index);
    return cache[std::size_t(index - cache_first)];
}

double ChartValueFile::read_through_cache(qint64 index) const
{
    if (!cache)
        cache.reset(new double[cache_size]);
    // Blocks start at multiples of 4096: index 10000 loads from 8192 on, and reading in order then
    // hits the cache until 12288.
    cache_first = index - index % cache_size;
    cache_count = 0;
    const qint64 wanted = std::min(cache_size, in_file - cache_first);
#if defined(Q_OS_UNIX)
    char *data = reinterpret_cast<char *>(cache.get());
    const qint64 bytes = wanted * qint64(sizeof(double));
    const qint64 read_bytes = transfer_all(
        [&](qint64 done, std::size_t size, off_t at) { return ::pread(descriptor, data + done, size, at); }, bytes,
        cache_first * qint64(sizeof(double)));
    cache_count = read_bytes / qint64(sizeof(double));
#endif
    // After a short read only the values that arrived are served. A missing one gives NaN, and the
    // next request for it tries the file again.
    if (index >= cache_first + cache_count)
        return std::numeric_limits<double>::quiet_NaN();
    return cache[std::size_t(index - cache_first)];
}

std::size_t ChartValueFile::memory_bytes() const
{
    std::size_t bytes = in_memory.memory_bytes();
    if (buffer)
        bytes += std::size_t(buffer_size) * sizeof(double);
    if (cache)
        bytes += std::size_t(cache_size) * sizeof(double);
    return bytes;
}

ChartValueFile::Copy ChartValueFile::copy() const
{
    Copy made;
#if defined(Q_OS_UNIX)
    // The duplicate keeps the file alive when clear() closes the original. The two share a file
    // position, but pread and pwrite take explicit offsets, so neither thread disturbs the other.
    if (in_file > 0 && descriptor >= 0)
        made.descriptor = ::dup(descriptor);
#endif
    // If the duplicate could not be made, in_file is 0 and the loop below copies every value into
    // the tail. It reads through at() and so moves the cache, which ties copy() to the owner's
    // thread.
    made.in_file = made.descriptor >= 0 ? in_file : 0;
    const qint64 total = size();
    made.tail.reserve(std::size_t(total - made.in_file));
    for (qint64 index = made.in_file; index < total; ++index)
        made.tail.push_back(at(index));
    return made;
}

ChartValueFile::Copy::~Copy()
{
#if defined(Q_OS_UNIX)
    if (descriptor >= 0)
        ::close(descriptor);
#endif
}

ChartValueFile::Copy::Copy(Copy &&other) noexcept
    : descriptor(std::exchange(other.descriptor, -1)), in_file(other.in_file), tail(std::move(other.tail))
{
}

// Swapping leaves the old descriptor with `other`, whose destructor closes it.
ChartValueFile::Copy &ChartValueFile::Copy::operator=(Copy &&other) noexcept
{
    std::swap(descriptor, other.descriptor);
    std::swap(in_file, other.in_file);
    std::swap(tail, other.tail);
    return *this;
}

bool ChartValueFile::Copy::read(qint64 first, qint64 count, double *out) const
{
    // Splits the range at in_file. With in_file 8192, first 8000 and count 500, 192 values come
    // from the file and 308 from the start of the tail; with first 9000 the clamp gives 0 and the
    // tail is read from 808.
    const qint64 from_file = std::clamp<qint64>(in_file - first, 0, count);
    if (from_file > 0) {
#if defined(Q_OS_UNIX)
        const qint64 bytes = from_file * qint64(sizeof(double));
        const qint64 read_bytes = transfer_all(
            [&](qint64 done, std::size_t size, off_t at) {
                return ::pread(descriptor, reinterpret_cast<char *>(out) + done, size, at);
            },
            bytes, first * qint64(sizeof(double)));
        if (read_bytes != bytes)
            return false;
#else
        return false;
#endif
    }
    const qint64 tail_first = std::max<qint64>(first, in_file) - in_file;
    const qint64 from_tail = count - from_file;
    // A range past the end is refused, though `out` may already hold the file's part.
    if (tail_first + from_tail > qint64(tail.size()))
        return false;
    std::memcpy(out + from_file, tail.data() + tail_first, std::size_t(from_tail) * sizeof(double));
    return true;
}
