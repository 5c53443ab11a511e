#include "links/line_buffer.h"

#include <algorithm>
#include <cstring>

bool LineBuffer::take_line(std::string *chunk)
{
    scanned_ = std::max(scanned_, start_);
    if (scanned_ < pending_.size()) {
        const void *feed = std::memchr(pending_.data() + scanned_, '\n', pending_.size() - scanned_);
        if (feed) {
            const std::size_t end = std::size_t(static_cast<const char *>(feed) - pending_.data()) + 1;
            hand_out(std::min(end, start_ + max_chunk_bytes_), chunk);
            return true;
        }
    }
    scanned_ = pending_.size();
    if (pending_.size() - start_ >= max_chunk_bytes_) {
        hand_out(start_ + max_chunk_bytes_, chunk);
        return true;
    }
    return false;
}

void LineBuffer::take_all(std::string *chunk)
{
    hand_out(pending_.size(), chunk);
}

char *LineBuffer::reserve(std::size_t read_size, std::size_t *room)
{
    // Drop what was handed out already, so the buffer only ever holds one
    // unfinished line plus one read.
    if (start_ > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(start_));
        scanned_ -= std::min(scanned_, start_);
        start_ = 0;
    }
    reserved_from_ = pending_.size();
    *room = pending_.size() >= max_chunk_bytes_ ? 0 : std::min(read_size, max_chunk_bytes_ - pending_.size());
    pending_.resize(reserved_from_ + *room);
    return pending_.data() + reserved_from_;
}

void LineBuffer::commit(std::size_t count)
{
    pending_.resize(reserved_from_ + std::min(count, pending_.size() - reserved_from_));
}

void LineBuffer::clear()
{
    pending_.clear();
    start_ = scanned_ = reserved_from_ = 0;
}

void LineBuffer::hand_out(std::size_t end, std::string *chunk)
{
    chunk->assign(pending_.data() + start_, end - start_);
    start_ = end;
    if (start_ == pending_.size())
        clear();
}
