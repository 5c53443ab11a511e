#pragma once

#include <QtGlobal>

#include <functional>

// Received chunks as their readers see them: numbered from 0 in the order
// they were received, with their bytes and receive times. What has been let
// go of (chunks before first_kept_chunk()) reads as nothing. Safe to read
// from any thread.
class ChunkSource
{
public:
    // Reads go to the visitor in order until it returns false.
    using Visitor = std::function<bool(qint64 number, const char *data, qint64 size, qint64 received_ms)>;

    virtual ~ChunkSource() = default;

    virtual qint64 chunk_count() const = 0;
    // Received bytes in all chunks, and before chunk `number` (number ==
    // chunk_count() gives byte_count()).
    virtual qint64 byte_count() const = 0;
    virtual qint64 chunk_start_byte(qint64 number) const = 0;
    // The chunk that holds received byte `byte` (an empty chunk never does).
    virtual qint64 chunk_at_byte(qint64 byte) const = 0;
    // Milliseconds since the epoch, UTC.
    virtual qint64 received_ms(qint64 number) const = 0;
    virtual qint64 first_kept_chunk() const = 0;
    // Visits chunks first .. end - 1 (clamped to what is kept) in order.
    virtual void read_chunks(qint64 first, qint64 end, const Visitor &visit) const = 0;
};
