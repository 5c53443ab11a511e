#include "links/chunk_batch.h"

QByteArray ChunkBatch::chunk(int index) const
{
    return QByteArray(bytes_.data() + start_of(index), chunk_size(index));
}

void ChunkBatch::append(const char *data, int size)
{
    bytes_.insert(bytes_.end(), data, data + size);
    ends_.push_back(quint32(bytes_.size()));
}

void ChunkBatch::swap(ChunkBatch &other) noexcept
{
    bytes_.swap(other.bytes_);
    ends_.swap(other.ends_);
}

void ChunkBatch::clear()
{
    bytes_.clear();
    ends_.clear();
}

ChunkSpan ChunkBatch::span(int first, int count) const
{
    if (count <= 0)
        return ChunkSpan(nullptr, nullptr, 0, 0);
    return ChunkSpan(bytes_.data(), ends_.data() + first, quint32(start_of(first)), count);
}

ChunkBatch ChunkBatch::copy(int first, int count) const
{
    ChunkBatch copied;
    if (count <= 0)
        return copied;
    const size_t begin = start_of(first);
    copied.bytes_.assign(bytes_.begin() + qptrdiff(begin), bytes_.begin() + qptrdiff(end_of(first + count - 1)));
    copied.ends_.reserve(size_t(count));
    for (int index = first; index < first + count; ++index)
        copied.ends_.push_back(quint32(end_of(index) - begin));
    return copied;
}

QList<QByteArray> ChunkBatch::to_list() const
{
    return span().to_list();
}
