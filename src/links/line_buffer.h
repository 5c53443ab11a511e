#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Bytes read from a serial device, handed out up to and including the first
// line feed. A read fills it many bytes at a time, so reading never costs one
// system call per byte, yet no byte past a line feed is ever handed out with
// the line before it.
class LineBuffer
{
public:
    explicit LineBuffer(std::size_t max_chunk_bytes) : chunk_byte_limit(max_chunk_bytes) {}

    // Moves the first line, or the first max_chunk_bytes when that many wait
    // without a line feed, into *chunk; false when neither has come yet.
    bool take_line(std::string *chunk);
    // Moves everything waiting into *chunk.
    void take_all(std::string *chunk);

    // Space for the next read: at most read_size bytes, and never so many
    // that more than one chunk's worth would wait. Then commit the count the
    // read filled in.
    char *reserve(std::size_t read_size, std::size_t *room);
    void commit(std::size_t count);

    void clear();

private:
    void hand_out(std::size_t end, std::string *chunk);

    const std::size_t chunk_byte_limit;
    std::vector<char> pending;
    std::size_t start = 0;   // first byte not handed out yet
    std::size_t scanned = 0; // no line feed in [start, scanned)
    std::size_t reserved_from = 0;
};
