#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bytes read from a serial device, handed out up to and including the first
// line feed. A read fills it many bytes at a time, so reading never costs one
// system call per byte, yet no byte past a line feed is ever handed out with
// the line before it. Each read's bytes keep the time of that read, so a
// chunk handed out carries the time its last byte was read.
class LineBuffer
{
public:
    explicit LineBuffer(std::size_t max_chunk_bytes) : chunk_byte_limit(max_chunk_bytes) {}

    // Moves the first line, or the first max_chunk_bytes when that many wait
    // without a line feed, into *chunk; false when neither has come yet.
    // *last_byte_ns, if given, gets the time of the read that brought the
    // chunk's last byte.
    bool take_line(std::string *chunk, std::int64_t *last_byte_ns = nullptr);
    // Moves everything waiting into *chunk; the time as take_line gives it
    // (left alone when nothing waits).
    void take_all(std::string *chunk, std::int64_t *last_byte_ns = nullptr);

    // Space for the next read: at most read_size bytes, and never so many
    // that more than one chunk's worth would wait. Then commit the count the
    // read filled in, with the time of the read.
    char *reserve(std::size_t read_size, std::size_t *room);
    void commit(std::size_t count, std::int64_t read_ns = 0);

    bool empty() const { return start == pending.size(); }
    // The time of the read that brought the oldest byte waiting; only when
    // something waits.
    std::int64_t oldest_read_ns() const { return reads.empty() ? 0 : reads.front().read_ns; }

    void clear();

private:
    struct Read
    {
        std::size_t end; // where its bytes end in pending
        std::int64_t read_ns;
    };

    void hand_out(std::size_t end, std::string *chunk, std::int64_t *last_byte_ns);
    void forget_reads_before(std::size_t position);

    const std::size_t chunk_byte_limit;
    std::vector<char> pending;
    std::size_t start = 0;   // first byte not handed out yet
    std::size_t scanned = 0; // no line feed in [start, scanned)
    std::size_t reserved_from = 0;
    // The reads whose bytes wait, oldest first: only the one holding `start`,
    // those that may hold a line feed not handed out yet, and the newest,
    // since a chunk ends only at a line feed or where the bytes end. So a
    // line that comes a byte at a time keeps three, not one per byte.
    std::vector<Read> reads;
};
