#include "links/link_worker.h"

LinkWorker::LinkWorker(QObject *parent) : QThread(parent)
{
    // Direct: runs on the ending thread itself, after run() has returned.
    connect(this, &QThread::finished, this, [this] { std::lock_guard<std::mutex> lock(queue_mutex_); },
            Qt::DirectConnection);
}

LinkWorker::~LinkWorker() = default;

void LinkWorker::join_loop()
{
    wait();
    std::lock_guard<std::mutex> lock(queue_mutex_);
}

QList<QByteArray> LinkWorker::take_chunks()
{
    QList<QByteArray> taken;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        taken.swap(queue_);
        queued_bytes_ = 0;
        told_ = false;
    }
    room_.notify_all();
    return taken;
}

QString LinkWorker::link_loss() const
{
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return link_loss_;
}

void LinkWorker::set_pending_limits(int max_chunks, qint64 max_bytes)
{
    std::lock_guard<std::mutex> lock(queue_mutex_);
    max_chunks_ = qMax(1, max_chunks);
    max_bytes_ = qMax<qint64>(1, max_bytes);
}

// The bound. The queue is there to ride out moments when the GUI thread is
// busy (a repaint, a resize, a dialog), not to hide a window that cannot keep
// up. A serial line at 4,000,000 baud carries at most 400,000 bytes a second
// (ten bits a byte). One MiB of payload is 2.6 s of that at any chunking, and
// 65,536 chunks are over a second of it down to lines of six bytes ("1,2,3"
// CR LF at 400,000 B/s is 57,000 lines/s) and ten seconds of 64-byte lines. So
// serial traffic only waits when the window falls seconds behind, which it
// does not at these rates. Memory stays bounded: 1 MiB of data plus about
// 60 bytes of bookkeeping per chunk, under 5 MB in all. Over TCP a wait costs
// nothing: the kernel's buffers and the peer's flow control hold the rest.
void LinkWorker::publish_chunk(const QByteArray &chunk)
{
    bool tell = false;
    {
        std::unique_lock<std::mutex> lock(queue_mutex_);
        room_.wait(lock, [this] {
            return !running.load() || (queue_.size() < max_chunks_ && queued_bytes_ < max_bytes_);
        });
        // After a disconnect the last chunk still goes in: a single chunk
        // over the bound, and nothing read is lost.
        queue_.append(chunk);
        queued_bytes_ += chunk.size();
        tell = !told_;
        told_ = true;
    }
    emit received_data(chunk);
    if (tell)
        emit chunks_pending();
}

void LinkWorker::set_link_loss(const QString &text)
{
    std::lock_guard<std::mutex> lock(queue_mutex_);
    link_loss_ = text;
}

void LinkWorker::wake_publisher()
{
    {
        // Taking the lock orders this after a waiter's test of running.
        std::lock_guard<std::mutex> lock(queue_mutex_);
    }
    room_.notify_all();
}
