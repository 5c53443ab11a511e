#include "links/chunk_batch.h"

QByteArray ChunkBatch::chunk(int index) const
{
    return QByteArray(bytes_.data() + start_of(index), chunk_size(index));
}

void ChunkBatch::append(const QByteArray &chunk)
{
    bytes_.insert(bytes_.end(), chunk.constData(), chunk.constData() + chunk.size());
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

QList<QByteArray> ChunkBatch::to_list() const
{
    QList<QByteArray> chunks;
    chunks.reserve(size());
    for (int i = 0; i < size(); ++i)
        chunks.append(chunk(i));
    return chunks;
}
