#pragma once

#include <QByteArray>
#include <QList>

// Consecutive received chunks, seen where they lie: either in one byte buffer
// with the offset where each ends (how the link hands them on, so a flood of
// short lines costs no heap object per chunk), or in a list of byte arrays.
// Valid while what it views is neither changed nor destroyed.
class ChunkSpan
{
public:
    // `ends[i]` is where chunk i ends in `bytes`; the first starts at
    // `first_start`. `stamps[i]`, when given, is chunk i's last_byte_ns.
    ChunkSpan(const char *bytes, const quint32 *ends, quint32 first_start, int count,
              const qint64 *stamps = nullptr)
        : buffer(bytes), chunk_ends(ends), chunk_stamps(stamps), first_chunk_start(first_start), chunk_total(count)
    {
    }
    explicit ChunkSpan(const QList<QByteArray> &chunks) : chunk_list(&chunks), chunk_total(chunks.size()) {}

    int size() const { return chunk_total; }
    bool isEmpty() const { return chunk_total == 0; }

    const char *data(int index) const
    {
        return chunk_list ? chunk_list->at(index).constData() : buffer + start_of(index);
    }
    int chunk_size(int index) const
    {
        return chunk_list ? chunk_list->at(index).size() : int(chunk_ends[index] - start_of(index));
    }
    // The steady-clock time in nanoseconds at which the link read chunk
    // `index`'s last byte from the system; 0 when the chunks came without
    // such times.
    qint64 last_byte_ns(int index) const { return chunk_stamps ? chunk_stamps[index] : 0; }
    // Where the steady clock's stamps stand on the wall clock: microseconds
    // since the epoch (UTC) minus steady-clock microseconds, taken once for
    // the batch so that every reader of it maps a stamp alike.
    void set_wall_clock_offset(qint64 offset_us) { wall_offset_us = offset_us; }
    // Chunk `index`'s receive time in microseconds since the epoch: its
    // stamp on the wall clock, or `fallback_ms` where it has none.
    qint64 received_us(int index, qint64 fallback_ms) const
    {
        const qint64 stamp = last_byte_ns(index);
        return stamp > 0 && wall_offset_us != 0 ? stamp / 1000 + wall_offset_us : fallback_ms * 1000;
    }
    // A copy of chunk `index` (shared, when it lies in a list).
    QByteArray chunk(int index) const
    {
        return chunk_list ? chunk_list->at(index) : QByteArray(data(index), chunk_size(index));
    }
    QList<QByteArray> to_list() const
    {
        if (chunk_list)
            return *chunk_list;
        QList<QByteArray> chunks;
        chunks.reserve(chunk_total);
        for (int index = 0; index < chunk_total; ++index)
            chunks.append(chunk(index));
        return chunks;
    }
    qint64 byte_count() const
    {
        if (!chunk_list)
            return chunk_total == 0 ? 0 : qint64(chunk_ends[chunk_total - 1] - first_chunk_start);
        qint64 bytes = 0;
        for (const QByteArray &chunk : *chunk_list)
            bytes += chunk.size();
        return bytes;
    }

private:
    quint32 start_of(int index) const { return index == 0 ? first_chunk_start : chunk_ends[index - 1]; }

    const QList<QByteArray> *chunk_list = nullptr;
    const char *buffer = nullptr;
    const quint32 *chunk_ends = nullptr;
    const qint64 *chunk_stamps = nullptr;
    quint32 first_chunk_start = 0;
    int chunk_total = 0;
    qint64 wall_offset_us = 0;
};
