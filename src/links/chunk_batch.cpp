/*
 * Keeps three vectors in step: an append adds a chunk's bytes, its running end offset and its
 * time, and readers find a chunk between two neighbouring ends.
 */
#include "links/chunk_batch.h"

QByteArray ChunkBatch::chunk(int index) const
{
    return QByteArray(bytes.data() + start_of(index), chunk_size(index));
}

void ChunkBatch::append(const char *data, int size, qint64 last_byte_ns)
{
    bytes.insert(bytes.end(), data, data + size);
    ends.push_back(quint32(bytes.size()));
    stamps.push_back(last_byte_ns);
}

void ChunkBatch::swap(ChunkBatch &other) noexcept
{
    bytes.swap(other.bytes);
    ends.swap(other.ends);
    stamps.swap(other.stamps);
}

void ChunkBatch::clear()
{
    bytes.clear();
    ends.clear();
    stamps.clear();
}

ChunkSpan ChunkBatch::span(int first, int count) const
{
    if (count <= 0)
        return ChunkSpan(nullptr, nullptr, 0, 0);
    // The ends still count from the start of the whole buffer, so the bytes pointer is not moved
    // up to chunk `first`.
    return ChunkSpan(bytes.data(), ends.data() + first, quint32(start_of(first)), count, stamps.data() + first);
}

ChunkBatch ChunkBatch::copy(int first, int count) const
{
    ChunkBatch copied;
    // With first and count both 0, end_of() below would be asked for index -1.
    if (count <= 0)
        return copied;
    const size_t begin = start_of(first);
    copied.bytes.assign(bytes.begin() + qptrdiff(begin), bytes.begin() + qptrdiff(end_of(first + count - 1)));
    copied.ends.reserve(size_t(count));
    // Ends are rebased to the copy: sizes 3, 2, 4 end at 3, 5, 9, and copy(1, 2) stores 2 and 6.
    for (int index = first; index < first + count; ++index)
        copied.ends.push_back(quint32(end_of(index) - begin));
    copied.stamps.assign(stamps.begin() + first, stamps.begin() + first + count);
    return copied;
}

QList<QByteArray> ChunkBatch::to_list() const
{
    return span().to_list();
}
