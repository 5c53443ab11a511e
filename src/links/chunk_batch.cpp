/*
 * Keeps chunks back to back and finds each by the end offsets around it: appending 3 bytes, then
 * 2, stores ends 3 and 5, so chunk 1 is bytes 3 and 4.
 */
#include "links/chunk_batch.h"

QByteArray ChunkBatch::chunk(int index) const
{
    return QByteArray(bytes.data() + start_of(index), chunk_size(index));
}

void ChunkBatch::append(const char *data, int size)
{
    bytes.insert(bytes.end(), data, data + size);
    ends.push_back(quint32(bytes.size()));
}

void ChunkBatch::swap(ChunkBatch &other) noexcept
{
    bytes.swap(other.bytes);
    ends.swap(other.ends);
}

void ChunkBatch::clear()
{
    bytes.clear();
    ends.clear();
}

ChunkSpan ChunkBatch::span(int first, int count) const
{
    if (count <= 0)
        return ChunkSpan(nullptr, nullptr, 0, 0);
    // The ends count from the start of the whole buffer, so the first chunk's start goes along.
    return ChunkSpan(bytes.data(), ends.data() + first, quint32(start_of(first)), count);
}

ChunkBatch ChunkBatch::copy(int first, int count) const
{
    ChunkBatch copied;
    if (count <= 0)
        return copied;
    const size_t begin = start_of(first);
    copied.bytes.assign(bytes.begin() + qptrdiff(begin), bytes.begin() + qptrdiff(end_of(first + count - 1)));
    copied.ends.reserve(size_t(count));
    // Rebased to the copy's own buffer: from ends 3, 5, 9, copy(1, 2) stores 2, 6.
    for (int index = first; index < first + count; ++index)
        copied.ends.push_back(quint32(end_of(index) - begin));
    return copied;
}

QList<QByteArray> ChunkBatch::to_list() const
{
    return span().to_list();
}
