#include "links/line_buffer.h"

#include <algorithm>
#include <cstring>

bool LineBuffer::take_line(std::string *chunk, std::int64_t *last_byte_ns)
{
    scanned = std::max(scanned, start);
    if (scanned < pending.size()) {
        const void *feed = std::memchr(pending.data() + scanned, '\n', pending.size() - scanned);
        if (feed) {
            const std::size_t end = std::size_t(static_cast<const char *>(feed) - pending.data()) + 1;
            hand_out(std::min(end, start + chunk_byte_limit), chunk, last_byte_ns);
            return true;
        }
    }
    scanned = pending.size();
    if (pending.size() - start >= chunk_byte_limit) {
        hand_out(start + chunk_byte_limit, chunk, last_byte_ns);
        return true;
    }
    return false;
}

void LineBuffer::take_all(std::string *chunk, std::int64_t *last_byte_ns)
{
    if (empty()) {
        chunk->clear();
        clear();
        return;
    }
    hand_out(pending.size(), chunk, last_byte_ns);
}

char *LineBuffer::reserve(std::size_t read_size, std::size_t *room)
{
    // Drop what was handed out already, so the buffer only ever holds one
    // unfinished line plus one read.
    if (start > 0) {
        forget_reads_before(start);
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(start));
        scanned -= std::min(scanned, start);
        for (Read &read : reads)
            read.end -= start;
        start = 0;
    }
    reserved_from = pending.size();
    *room = pending.size() >= chunk_byte_limit ? 0 : std::min(read_size, chunk_byte_limit - pending.size());
    pending.resize(reserved_from + *room);
    return pending.data() + reserved_from;
}

void LineBuffer::commit(std::size_t count, std::int64_t read_ns)
{
    pending.resize(reserved_from + std::min(count, pending.size() - reserved_from));
    if (pending.size() == reserved_from)
        return;
    // A read in the middle whose bytes are all scanned holds no line feed,
    // and the bytes go on past it: no chunk can end in it.
    if (reads.size() >= 2 && reads.back().end <= scanned)
        reads.pop_back();
    reads.push_back(Read{pending.size(), read_ns});
}

void LineBuffer::clear()
{
    pending.clear();
    reads.clear();
    start = scanned = reserved_from = 0;
}

void LineBuffer::hand_out(std::size_t end, std::string *chunk, std::int64_t *last_byte_ns)
{
    chunk->assign(pending.data() + start, end - start);
    if (last_byte_ns) {
        // The first read that reaches the chunk's last byte brought it.
        const auto read = std::find_if(reads.begin(), reads.end(), [end](const Read &r) { return r.end >= end; });
        if (read != reads.end())
            *last_byte_ns = read->read_ns;
    }
    start = end;
    if (start == pending.size())
        clear();
    else
        forget_reads_before(start);
}

void LineBuffer::forget_reads_before(std::size_t position)
{
    const auto first_kept =
        std::find_if(reads.begin(), reads.end(), [position](const Read &read) { return read.end > position; });
    reads.erase(reads.begin(), first_kept);
}
