#include "session/repeat_sender.h"

#include "links/link_worker.h"

#include <QMetaObject>

#include <algorithm>
#include <system_error>

RepeatSender::RepeatSender(LinkWorker *worker, const QByteArray &bytes, std::chrono::microseconds period,
                           QObject *parent)
    : QObject(parent), link_worker(worker)
{
    // Direct: runs on the worker's thread as it ends, before anyone waiting
    // for that thread can destroy the worker.
    finish_connection = connect(
        worker, &QThread::finished, this,
        [this, worker] {
            release_worker();
            // The lock the GUI thread takes to empty the worker's queue
            // before destroying it: orders the last send before the
            // destruction where ThreadSanitizer sees it (Qt's wait for the
            // thread is hidden from it).
            worker->pending_bytes();
        },
        Qt::DirectConnection);
    try {
        thread = std::thread([this, bytes, period] { run(bytes, period); });
    } catch (const std::system_error &) {
        release_worker();
    }
}

RepeatSender::~RepeatSender()
{
    stopped_told = true; // nobody is left to tell
    disconnect(finish_connection);
    release_worker();
    if (thread.joinable())
        thread.join();
}

void RepeatSender::stop()
{
    release_worker();
    if (thread.joinable())
        thread.join();
}

void RepeatSender::release_worker()
{
    {
        std::lock_guard<std::mutex> lock(worker_mutex);
        link_worker = nullptr;
        stopped_flag = true;
    }
    wake.notify_all();
    if (!stopped_told.exchange(true))
        QMetaObject::invokeMethod(this, [this] { emit stopped(); }, Qt::QueuedConnection);
}

namespace {

constexpr std::chrono::milliseconds largest_catch_up(10);

} // namespace

void RepeatSender::run(QByteArray bytes, std::chrono::microseconds period)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point due = Clock::now();
    std::unique_lock<std::mutex> lock(worker_mutex);
    for (;;) {
        if (wake.wait_until(lock, due, [this] { return link_worker == nullptr; }))
            return;
        // Under the lock, so the worker cannot end between the check and the send.
        if (!link_worker->is_open()) {
            lock.unlock();
            release_worker();
            return;
        }
        link_worker->send_data(bytes);
        ++handed_over;
        due += period;
        // A turn a little late is made up at once, so the count holds; one
        // far behind (the machine stalled) is let go rather than sent in a burst.
        const Clock::time_point now = Clock::now();
        if (now - due > std::max<Clock::duration>(period, largest_catch_up))
            due = now;
    }
}
