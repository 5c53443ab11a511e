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
    // `ends[i]` is where chunk i ends in `bytes`; the first starts at `first_start`.
    ChunkSpan(const char *bytes, const quint32 *ends, quint32 first_start, int count)
        : bytes_(bytes), ends_(ends), first_start_(first_start), count_(count)
    {
    }
    explicit ChunkSpan(const QList<QByteArray> &chunks) : list_(&chunks), count_(chunks.size()) {}

    int size() const { return count_; }
    bool isEmpty() const { return count_ == 0; }

    const char *data(int index) const
    {
        return list_ ? list_->at(index).constData() : bytes_ + start_of(index);
    }
    int chunk_size(int index) const
    {
        return list_ ? list_->at(index).size() : int(ends_[index] - start_of(index));
    }
    // A copy of chunk `index` (shared, when it lies in a list).
    QByteArray chunk(int index) const
    {
        return list_ ? list_->at(index) : QByteArray(data(index), chunk_size(index));
    }
    QList<QByteArray> to_list() const
    {
        if (list_)
            return *list_;
        QList<QByteArray> chunks;
        chunks.reserve(count_);
        for (int index = 0; index < count_; ++index)
            chunks.append(chunk(index));
        return chunks;
    }
    qint64 byte_count() const
    {
        if (!list_)
            return count_ == 0 ? 0 : qint64(ends_[count_ - 1] - first_start_);
        qint64 bytes = 0;
        for (const QByteArray &chunk : *list_)
            bytes += chunk.size();
        return bytes;
    }

private:
    quint32 start_of(int index) const { return index == 0 ? first_start_ : ends_[index - 1]; }

    const QList<QByteArray> *list_ = nullptr;
    const char *bytes_ = nullptr;
    const quint32 *ends_ = nullptr;
    quint32 first_start_ = 0;
    int count_ = 0;
};
