/*
 * Cuts a byte stream into chunks: reserve opens room at the end of the buffer, a read fills it,
 * commit trims the unfilled rest, and take_line advances start past what it hands out. Commit must
 * come before the next take, or unfilled bytes would count as data.
 */
#include "links/line_buffer.h"

#include <algorithm>
#include <cstring>

bool LineBuffer::take_line(std::string *chunk)
{
    scanned = std::max(scanned, start);
    if (scanned < pending.size()) {
        const void *feed = std::memchr(pending.data() + scanned, '\n', pending.size() - scanned);
        if (feed) {
            const std::size_t end = std::size_t(static_cast<const char *>(feed) - pending.data()) + 1;
            hand_out(std::min(end, start + chunk_byte_limit), chunk);
            return true;
        }
    }
    // The next call then searches only newly read bytes.
    scanned = pending.size();
    if (pending.size() - start >= chunk_byte_limit) {
        hand_out(start + chunk_byte_limit, chunk);
        return true;
    }
    return false;
}

void LineBuffer::take_all(std::string *chunk)
{
    hand_out(pending.size(), chunk);
}

char *LineBuffer::reserve(std::size_t read_size, std::size_t *room)
{
    // Drop what was handed out already, so the buffer only ever holds one
    // unfinished line plus one read.
    if (start > 0) {
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(start));
        // Offsets shift down with the erased bytes; a scanned still behind start becomes 0 instead
        // of wrapping around.
        scanned -= std::min(scanned, start);
        start = 0;
    }
    // With a limit of 10 and 7 bytes waiting, a read_size of 8 gets room for 3.
    reserved_from = pending.size();
    *room = pending.size() >= chunk_byte_limit ? 0 : std::min(read_size, chunk_byte_limit - pending.size());
    pending.resize(reserved_from + *room);
    return pending.data() + reserved_from;
}

void LineBuffer::commit(std::size_t count)
{
    pending.resize(reserved_from + std::min(count, pending.size() - reserved_from));
}

void LineBuffer::clear()
{
    pending.clear();
    start = scanned = reserved_from = 0;
}

void LineBuffer::hand_out(std::size_t end, std::string *chunk)
{
    chunk->assign(pending.data() + start, end - start);
    start = end;
    if (start == pending.size())
        clear();
}
