#pragma once

#include "text/chunk_span.h"

#include <QByteArray>
#include <QList>
#include <vector>

// Chunks kept in one byte buffer with the offset where each ends and the
// time its last byte was read: a queue of a million short lines costs their
// bytes and twelve more each, not a heap object each.
class ChunkBatch
{
public:
    int size() const { return int(ends.size()); }
    bool isEmpty() const { return ends.empty(); }
    qint64 byte_count() const { return qint64(bytes.size()); }
    int chunk_size(int index) const { return int(end_of(index) - start_of(index)); }
    // Bytes of the chunks before chunk `index` (all of them at size()).
    qint64 byte_offset(int index) const { return index >= size() ? byte_count() : qint64(start_of(index)); }
    QByteArray chunk(int index) const;
    // The steady-clock time in nanoseconds (steady_clock_ns) at which the
    // link read the chunk's last byte from the system; 0 when appended
    // without one.
    qint64 last_byte_ns(int index) const { return stamps[size_t(index)]; }

    void append(const QByteArray &chunk, qint64 last_byte_ns = 0)
    {
        append(chunk.constData(), chunk.size(), last_byte_ns);
    }
    // The time has no default here, so that append("text", 2000) takes the
    // text with its time rather than 2000 bytes from it.
    void append(const char *data, int size, qint64 last_byte_ns);
    void swap(ChunkBatch &other) noexcept;
    void clear();

    // Chunks first .. first + count - 1 in place, valid until the batch changes.
    ChunkSpan span(int first, int count) const;
    ChunkSpan span() const { return span(0, size()); }
    // The same chunks in a batch of their own.
    ChunkBatch copy(int first, int count) const;

    QList<QByteArray> to_list() const;

private:
    size_t start_of(int index) const { return index == 0 ? 0 : ends[size_t(index) - 1]; }
    size_t end_of(int index) const { return ends[size_t(index)]; }

    std::vector<char> bytes;
    std::vector<quint32> ends;
    std::vector<qint64> stamps; // one per chunk, as ends
};
