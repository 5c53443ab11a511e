// The journal's reading side: records found by number or byte, read back
// in order, from the file or from memory.

#include "journal/journal.h"

#include "journal/journal_record_format.h"

#include <algorithm>
#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace journal_format;

// A range may straddle the end of the file's part, so the read takes the file's share first and
// the rest from `pending` or the memory pages. With file_end 1000, offset 900 and size 300, 100
// bytes come from the file and 200 from memory. On false, `destination` may already be partly
// filled.
bool Journal::read_stream_locked(qint64 offset, qint64 size, char *destination) const
{
    if (offset < released_offset || offset + size > stream_end)
        return false;
    // From the file: the records before file_end.
    if (offset < file_end) {
        const qint64 from_file = std::min(size, file_end - offset);
#ifdef Q_OS_UNIX
        qint64 done = 0;
        while (done < from_file) {
            // pread() takes its own offset and leaves the file's position alone. It may return
            // fewer bytes than asked, hence the loop.
            const ssize_t got = ::pread(file.handle(), destination + done, size_t(from_file - done), off_t(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            // Zero means the file ended before file_end; going round again would never finish.
            if (got <= 0)
                return false;
            done += got;
        }
#else
        if (!file.seek(offset) || file.read(destination, from_file) != from_file)
            return false;
#endif
        offset += from_file;
        size -= from_file;
        destination += from_file;
    }
    if (size == 0)
        return true;
    if (writing_to_file) {
        // `pending` begins at stream offset file_end, so a read that has just crossed over from
        // the file starts at its index 0.
        std::memcpy(destination, pending.data() + (offset - file_end), size_t(size));
        return true;
    }
    while (size > 0) {
        // The division holds only while each page before the last covers exactly
        // memory_page_bytes. An offset 2.5 MiB past memory_start falls in page 2, 512 KiB in.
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

// Times and leads are stored relative to the record before, so `from` must carry ms_before and
// lead_before too. `stop` sees each record fully decoded, with byte_before still excluding its own
// bytes.
Journal::Record Journal::scan_locked(Record from, const std::function<bool(const Record &)> &stop) const
{
    // Headers are read a block at a time: a lookup walks up to an index
    // step of short records.
    std::vector<char> buffer;
    qint64 buffer_start = 0;
    Record record = from;
    while (record.offset < stream_end) {
        const qint64 wanted = std::min<qint64>(max_header_bytes, stream_end - record.offset);
        // A refill is due whenever a header of the greatest length might not fit in what is
        // buffered. With 65536 bytes buffered from 0, a record at 65520 could reach 65551, so
        // reading restarts at 65520. A chunk longer than the buffer is jumped over, not read
        // through.
        if (record.offset < buffer_start || record.offset + wanted > buffer_start + qint64(buffer.size())) {
            const qint64 size = std::min<qint64>(64 * 1024, stream_end - record.offset);
            buffer.resize(size_t(size));
            if (!read_stream_locked(record.offset, size, buffer.data()))
                return {};
            buffer_start = record.offset;
        }
        if (!decode_header(buffer.data() + (record.offset - buffer_start), wanted, record.ms_before,
                           record.lead_before, record.size, record.received_ms, record.lead_us, record.header_size,
                           record.kind))
            return {};
        if (stop(record))
            return record;
        // The record just passed becomes the base for decoding the next header.
        record.ms_before = record.received_ms;
        record.lead_before = record.lead_us;
        record.offset += record.header_size + record.size;
        record.byte_before += record.received_size();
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
    record.ms_before = entry.ms_before;
    record.lead_before = entry.lead_before;
    return record;
}

Journal::Record Journal::locate_locked(qint64 number) const
{
    if (number < first_kept || number >= chunks)
        return {};
    // upper_bound() finds the first entry beyond the number, and the one before it is the nearest
    // start. With entries for chunks 0, 50 and 100, chunk 70 is reached by walking from 50.
    // Stepping back needs an entry at or before every kept chunk.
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
    // The byte lies before the first entry's, so there is no record to start walking from.
    if (entry == index.begin())
        return {};
    --entry;
    // Entries can share a byte count (empty chunks) and the last of them is
    // the nearest; an empty chunk never holds the byte.
    return scan_locked(from_index_locked(*entry),
                       [byte](const Record &record) { return record.byte_before + record.received_size() > byte; });
}

qint64 Journal::chunk_count() const
{
    return read_locked(chunks);
}

qint64 Journal::byte_count() const
{
    return read_locked(bytes);
}

qint64 Journal::stream_bytes() const
{
    return read_locked(stream_end);
}

qint64 Journal::disk_bytes() const
{
    std::lock_guard<std::mutex> guard(lock);
    if (!file.isOpen())
        return 0;
#ifdef Q_OS_UNIX
    struct stat info {};
    // Counts the blocks allocated, in units of 512 bytes, which can differ from the file's length.
    if (fstat(file.handle(), &info) == 0)
        return qint64(info.st_blocks) * 512;
#endif
    return file_end;
}

qint64 Journal::chunk_start_byte(qint64 number) const
{
    std::lock_guard<std::mutex> guard(lock);
    // The number one past the last chunk gives the end of the received bytes, so a chunk's end can
    // be asked for as the next one's start.
    if (number >= chunks)
        return bytes;
    // A chunk that cannot be located gives 0, the default of an invalid record.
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
    // An empty result stands for a released or unknown chunk, a failed read and a chunk of no
    // bytes alike.
    if (record.number < 0)
        return {};
    QByteArray data(int(record.size), Qt::Uninitialized);
    if (!read_stream_locked(record.offset + record.header_size, record.size, data.data()))
        return {};
    return data;
}

void Journal::read_records(qint64 first, qint64 end, const RecordVisitor &visit) const
{
    std::vector<char> block;
    std::vector<Record> records;
    std::unique_lock<std::mutex> guard(lock);
    // The end is fixed here: chunks appended while the visitor runs are not visited by this call.
    end = std::min(end, chunks);
    Record next = locate_locked(std::max(first, first_kept));
    if (next.number < 0)
        return;
    // These two carry the decoding base from one block to the next.
    qint64 ms_before = next.ms_before;
    qint64 lead_before = next.lead_before;
    while (next.number < end) {
        // Copy a block of whole records (at least one) under the lock, then
        // visit them without it.
        const qint64 block_start = next.offset;
        char header[max_header_bytes];
        const qint64 header_bytes = std::min<qint64>(max_header_bytes, stream_end - block_start);
        Record first_record;
        if (!read_stream_locked(block_start, header_bytes, header)
            || !decode_header(header, header_bytes, ms_before, lead_before, first_record.size,
                              first_record.received_ms, first_record.lead_us, first_record.header_size,
                              first_record.kind))
            return;
        // The first header is decoded on its own to learn the record's size, since a block must
        // hold at least one whole record. A 1 MiB chunk makes the block that large; short records
        // share 256 KiB.
        const qint64 block_size = std::max(first_record.header_size + first_record.size,
                                           std::min(read_block_bytes, stream_end - block_start));
        block.resize(size_t(block_size));
        if (!read_stream_locked(block_start, block_size, block.data()))
            return;
        records.clear();
        qint64 at = 0;
        while (next.number < end && at < block_size) {
            Record record = next;
            // A record cut off by the block's end leaves `next` and the decoding base untouched,
            // so the next block starts with it.
            if (!decode_header(block.data() + at, block_size - at, ms_before, lead_before, record.size,
                               record.received_ms, record.lead_us, record.header_size, record.kind)
                || at + record.header_size + record.size > block_size)
                break;
            record.offset = block_start + at;
            records.push_back(record);
            ms_before = record.received_ms;
            lead_before = record.lead_us;
            at += record.header_size + record.size;
            next.byte_before += record.received_size();
            ++next.number;
        }
        next.offset = block_start + at;
        guard.unlock();
        for (const Record &visited : records) {
            ChunkRecord record;
            record.number = visited.number;
            record.kind = visited.kind;
            // Points into `block`, which the next round overwrites, so a visitor must copy what it
            // wants to keep.
            record.data = block.data() + (visited.offset - block_start) + visited.header_size;
            record.size = visited.size;
            record.ms = visited.received_ms;
            // A receive time of 5000 ms with a lead of 300 µs gives a stamp of 4999700 µs.
            record.us = visited.received_ms * 1000 - visited.lead_us;
            if (!visit(record))
                return;
        }
        // The loop's condition and the next copy read shared state, so the lock is taken back
        // first.
        guard.lock();
        // The chunks may have been released meanwhile.
        if (next.number < first_kept)
            return;
    }
}

