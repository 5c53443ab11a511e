#pragma once

#include <QtGlobal>

#include <functional>

// What a record of the session holds: bytes received, bytes the link
// wrote, or the text of a link event in UTF-8.
enum class RecordKind : quint8 { received, sent, event };

// One record as a reader sees it, valid during the visit.
struct ChunkRecord
{
    qint64 number = -1;
    RecordKind kind = RecordKind::received;
    const char *data = nullptr;
    qint64 size = 0;
    // Milliseconds since the epoch, UTC.
    qint64 ms = 0;
    // The same in microseconds where the record knows them; 0 where not.
    qint64 us = 0;
    qint64 micros() const { return us != 0 ? us : ms * 1000; }
};

// Received chunks as their readers see them: numbered from 0 in the order
// they were recorded, with their bytes and receive times. The records of
// what was sent and of link events take numbers among them but are no
// received chunks: they hold no received bytes and read_chunks() passes
// over them. What has been let go of (chunks before first_kept_chunk())
// reads as nothing. Safe to read from any thread.
class ChunkSource
{
public:
    // Reads go to the visitor in order until it returns false.
    using Visitor = std::function<bool(qint64 number, const char *data, qint64 size, qint64 received_ms)>;
    using RecordVisitor = std::function<bool(const ChunkRecord &record)>;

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
    // Visits the received chunks among first .. end - 1 (clamped to what is
    // kept) in order.
    void read_chunks(qint64 first, qint64 end, const Visitor &visit) const
    {
        read_records(first, end, [&visit](const ChunkRecord &record) {
            return record.kind != RecordKind::received || visit(record.number, record.data, record.size, record.ms);
        });
    }
    // Visits every record first .. end - 1 (clamped to what is kept).
    virtual void read_records(qint64 first, qint64 end, const RecordVisitor &visit) const = 0;
};
