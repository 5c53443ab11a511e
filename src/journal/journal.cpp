#include "journal/journal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <cstring>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <linux/falloc.h>
#endif

namespace {

// Each record: the chunk's size, a marker, and its receive time, then the
// chunk's bytes.
struct RecordHeader
{
    quint32 size;
    quint32 marker;
    qint64 received_ms;
};
static_assert(sizeof(RecordHeader) == 16, "records are read back by offset");
constexpr quint32 record_marker = 0x4A524E4C;

// A new index entry at least every this many chunks or record bytes, so
// finding a chunk reads at most a few hundred kilobytes.
constexpr qint64 index_every_chunks = 1024;
constexpr qint64 index_every_bytes = 256 * 1024;
constexpr qint64 pending_limit = 256 * 1024;
constexpr qint64 memory_page_bytes = 1024 * 1024;
// Reads copy at most this much under the lock at a time.
constexpr qint64 read_block_bytes = 256 * 1024;

} // namespace

Journal::Journal(const QString &folder)
{
    if (folder.isEmpty()) {
        move_to_memory_locked(QStringLiteral("no folder for the journal"));
        return;
    }
    if (!QDir().mkpath(folder)) {
        move_to_memory_locked(QStringLiteral("%1 cannot be created").arg(folder));
        return;
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString name = QStringLiteral("journal-%1-%2.bin")
                             .arg(QCoreApplication::applicationPid())
                             .arg(QDateTime::currentMSecsSinceEpoch());
    file.setFileName(QDir(folder).filePath(name));
    // NewOnly: never append to or truncate a file that is already there.
    if (!file.open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        move_to_memory_locked(file.errorString());
        return;
    }
    // What devices send may be private: the journal is the user's alone.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    writing_to_file = true;
}

Journal::~Journal()
{
    std::lock_guard<std::mutex> guard(lock);
    if (file.isOpen()) {
        file.close();
        file.remove();
    }
}

QString Journal::default_folder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
        .filePath(QStringLiteral("OrvandelTerminal"));
}

qint64 Journal::append(const char *data, qint64 size, qint64 received_ms)
{
    std::lock_guard<std::mutex> guard(lock);
    const qint64 number = chunks;
    if (index.empty() || number - index.back().chunk >= index_every_chunks
        || stream_end - index.back().offset >= index_every_bytes)
        index.push_back({number, stream_end, bytes});

    const RecordHeader header{quint32(size), record_marker, received_ms};
    const auto *header_bytes = reinterpret_cast<const char *>(&header);
    if (writing_to_file) {
        pending.insert(pending.end(), header_bytes, header_bytes + sizeof header);
        pending.insert(pending.end(), data, data + size);
    } else {
        append_to_memory_locked(header_bytes, sizeof header);
        append_to_memory_locked(data, size);
    }
    stream_end += qint64(sizeof header) + size;
    ++chunks;
    bytes += size;
    if (writing_to_file && qint64(pending.size()) >= pending_limit)
        flush_locked();
    return number;
}

void Journal::flush()
{
    std::lock_guard<std::mutex> guard(lock);
    flush_locked();
}

void Journal::flush_locked()
{
    if (!writing_to_file || pending.empty())
        return;
    if (!file.seek(file_end) || file.write(pending.data(), qint64(pending.size())) != qint64(pending.size())) {
        // A record may now be half in the file: everything after file_end
        // there is ignored, and the pending records move to memory whole.
        move_to_memory_locked(file.errorString());
        return;
    }
    file_end += qint64(pending.size());
    pending.clear();
}

void Journal::move_to_memory_locked(const QString &reason)
{
    failure_text = reason.isEmpty() ? QStringLiteral("the journal cannot be written") : reason;
    writing_to_file = false;
    memory_pages_start = memory_start = file_end;
    std::vector<char> unwritten;
    unwritten.swap(pending);
    append_to_memory_locked(unwritten.data(), qint64(unwritten.size()));
}

void Journal::append_to_memory_locked(const char *data, qint64 size)
{
    while (size > 0) {
        if (memory_pages.empty() || qint64(memory_pages.back().size()) == memory_page_bytes) {
            memory_pages.emplace_back();
            memory_pages.back().reserve(size_t(memory_page_bytes));
        }
        std::vector<char> &page = memory_pages.back();
        const qint64 room = std::min(size, memory_page_bytes - qint64(page.size()));
        page.insert(page.end(), data, data + room);
        data += room;
        size -= room;
    }
}

bool Journal::read_stream_locked(qint64 offset, qint64 size, char *destination) const
{
    if (offset < released_offset || offset + size > stream_end)
        return false;
    // From the file: the records before file_end.
    if (offset < file_end) {
        const qint64 from_file = std::min(size, file_end - offset);
        if (!file.seek(offset) || file.read(destination, from_file) != from_file)
            return false;
        offset += from_file;
        size -= from_file;
        destination += from_file;
    }
    if (size == 0)
        return true;
    if (writing_to_file) {
        std::memcpy(destination, pending.data() + (offset - file_end), size_t(size));
        return true;
    }
    while (size > 0) {
        const qint64 page = (offset - memory_start) / memory_page_bytes;
        const qint64 within = (offset - memory_start) % memory_page_bytes;
        const std::vector<char> &data = memory_pages[size_t(page)];
        const qint64 count = std::min(size, qint64(data.size()) - within);
        std::memcpy(destination, data.data() + within, size_t(count));
        offset += count;
        size -= count;
        destination += count;
    }
    return true;
}

Journal::Record Journal::scan_locked(Record from, const std::function<bool(const Record &)> &stop) const
{
    // Headers are read a block at a time: a lookup walks up to an index
    // step of short records.
    std::vector<char> buffer;
    qint64 buffer_start = 0;
    Record record = from;
    while (record.offset + qint64(sizeof(RecordHeader)) <= stream_end) {
        if (record.offset < buffer_start || record.offset + qint64(sizeof(RecordHeader)) > buffer_start + qint64(buffer.size())) {
            const qint64 size = std::min<qint64>(64 * 1024, stream_end - record.offset);
            buffer.resize(size_t(size));
            if (!read_stream_locked(record.offset, size, buffer.data()))
                return {};
            buffer_start = record.offset;
        }
        RecordHeader header{};
        std::memcpy(&header, buffer.data() + (record.offset - buffer_start), sizeof header);
        if (header.marker != record_marker)
            return {};
        record.size = header.size;
        record.received_ms = header.received_ms;
        if (stop(record))
            return record;
        record.offset += qint64(sizeof header) + record.size;
        record.byte_before += record.size;
        ++record.number;
    }
    return {};
}

Journal::Record Journal::from_index_locked(const IndexEntry &entry) const
{
    Record record;
    record.number = entry.chunk;
    record.offset = entry.offset;
    record.byte_before = entry.byte_before;
    return record;
}

Journal::Record Journal::locate_locked(qint64 number) const
{
    if (number < first_kept || number >= chunks)
        return {};
    auto entry = std::upper_bound(index.begin(), index.end(), number,
                                  [](qint64 wanted, const IndexEntry &e) { return wanted < e.chunk; });
    --entry;
    return scan_locked(from_index_locked(*entry), [number](const Record &record) { return record.number == number; });
}

Journal::Record Journal::locate_byte_locked(qint64 byte) const
{
    if (byte < 0 || byte >= bytes)
        return {};
    auto entry = std::upper_bound(index.begin(), index.end(), byte,
                                  [](qint64 wanted, const IndexEntry &e) { return wanted < e.byte_before; });
    if (entry == index.begin())
        return {};
    --entry;
    // Entries can share a byte count (empty chunks) and the last of them is
    // the nearest; an empty chunk never holds the byte.
    return scan_locked(from_index_locked(*entry),
                       [byte](const Record &record) { return record.byte_before + record.size > byte; });
}

qint64 Journal::chunk_count() const
{
    std::lock_guard<std::mutex> guard(lock);
    return chunks;
}

qint64 Journal::byte_count() const
{
    std::lock_guard<std::mutex> guard(lock);
    return bytes;
}

qint64 Journal::chunk_start_byte(qint64 number) const
{
    std::lock_guard<std::mutex> guard(lock);
    if (number >= chunks)
        return bytes;
    return locate_locked(number).byte_before;
}

qint64 Journal::chunk_at_byte(qint64 byte) const
{
    std::lock_guard<std::mutex> guard(lock);
    return locate_byte_locked(byte).number;
}

qint64 Journal::received_ms(qint64 number) const
{
    std::lock_guard<std::mutex> guard(lock);
    return locate_locked(number).received_ms;
}

QByteArray Journal::chunk(qint64 number) const
{
    std::lock_guard<std::mutex> guard(lock);
    const Record record = locate_locked(number);
    if (record.number < 0)
        return {};
    QByteArray data(int(record.size), Qt::Uninitialized);
    if (!read_stream_locked(record.offset + qint64(sizeof(RecordHeader)), record.size, data.data()))
        return {};
    return data;
}

void Journal::read_chunks(qint64 first, qint64 end, const Visitor &visit) const
{
    std::vector<char> block;
    std::vector<Record> records;
    std::unique_lock<std::mutex> guard(lock);
    end = std::min(end, chunks);
    Record record = locate_locked(std::max(first, first_kept));
    while (record.number >= 0 && record.number < end) {
        // Copy a block of whole records (at least one) under the lock, then
        // visit them without it.
        const qint64 block_start = record.offset;
        RecordHeader first_header{};
        if (!read_stream_locked(block_start, sizeof first_header, reinterpret_cast<char *>(&first_header)))
            return;
        const qint64 block_size = std::max(qint64(sizeof first_header) + first_header.size,
                                           std::min(read_block_bytes, stream_end - block_start));
        block.resize(size_t(block_size));
        if (!read_stream_locked(block_start, block_size, block.data()))
            return;
        records.clear();
        qint64 at = 0;
        while (record.number < end && at + qint64(sizeof(RecordHeader)) <= block_size) {
            RecordHeader header{};
            std::memcpy(&header, block.data() + at, sizeof header);
            if (header.marker != record_marker || at + qint64(sizeof header) + header.size > block_size)
                break;
            record.offset = block_start + at;
            record.size = header.size;
            record.received_ms = header.received_ms;
            records.push_back(record);
            at += qint64(sizeof header) + header.size;
            record.byte_before += header.size;
            ++record.number;
        }
        record.offset = block_start + at;
        guard.unlock();
        for (const Record &visited : records) {
            const char *data = block.data() + (visited.offset - block_start) + sizeof(RecordHeader);
            if (!visit(visited.number, data, visited.size, visited.received_ms))
                return;
        }
        guard.lock();
        // The chunks may have been released meanwhile.
        if (record.number < first_kept)
            return;
    }
}

QString Journal::file_path() const
{
    std::lock_guard<std::mutex> guard(lock);
    return file.isOpen() ? file.fileName() : QString();
}

bool Journal::on_disk() const
{
    std::lock_guard<std::mutex> guard(lock);
    return writing_to_file;
}

QString Journal::failure() const
{
    std::lock_guard<std::mutex> guard(lock);
    return failure_text;
}

void Journal::release_before(qint64 number)
{
    std::lock_guard<std::mutex> guard(lock);
    number = std::min(number, chunks);
    if (number <= first_kept)
        return;
    const Record first = number < chunks ? locate_locked(number) : Record{};
    const qint64 offset = number < chunks ? first.offset : stream_end;
    first_kept = number;
#ifdef Q_OS_LINUX
    // Whole file pages before the first kept record go back to the system;
    // the file keeps its size so offsets stay.
    constexpr qint64 page = 4096;
    const qint64 hole_start = released_offset / page * page;
    const qint64 hole_end = std::min(offset, file_end) / page * page;
    if (file.isOpen() && hole_end > hole_start)
        fallocate(file.handle(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, hole_start, hole_end - hole_start);
#endif
    released_offset = offset;
    while (!memory_pages.empty() && memory_start + qint64(memory_pages.front().size()) <= offset
           && memory_pages.size() > 1) {
        memory_start += qint64(memory_pages.front().size());
        memory_pages.pop_front();
    }
    // Lookups start from an entry at the first kept chunk, never from
    // released records.
    auto kept = std::upper_bound(index.begin(), index.end(), number,
                                 [](qint64 wanted, const IndexEntry &e) { return wanted < e.chunk; });
    index.erase(index.begin(), kept);
    if (number < chunks)
        index.insert(index.begin(), {number, first.offset, first.byte_before});
}

qint64 Journal::first_kept_chunk() const
{
    std::lock_guard<std::mutex> guard(lock);
    return first_kept;
}
