#include "links/link_worker.h"

#include <chrono>
#include <system_error>
#include <thread>

LinkWorker::LinkWorker(WhenFull when_full, QObject *parent) : QThread(parent), when_full_(when_full)
{
    // Direct: runs on the ending thread itself, after run() has returned.
    connect(this, &QThread::finished, this, [this] { std::lock_guard<std::mutex> lock(queue_mutex_); },
            Qt::DirectConnection);
}

LinkWorker::~LinkWorker() = default;

bool LinkWorker::is_open() const
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    return opened_ && !ended_ && !stopped_;
}

bool LinkWorker::was_opened() const
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    return opened_;
}

QString LinkWorker::link_loss() const
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    return link_loss_;
}

QString LinkWorker::open_failure() const
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    return open_failure_;
}

bool LinkWorker::set_rts(bool)
{
    return false;
}

bool LinkWorker::set_dtr(bool)
{
    return false;
}

void LinkWorker::start_link()
{
    if (isRunning() || isFinished())
        return; // a worker serves one link once
    running = true;
    start();
}

void LinkWorker::run()
{
    QString status;
    const bool opened = open_link(&status);
    bool abandoned = false;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        abandoned = stopped_;
        if (opened && !abandoned) {
            opened_ = true;
        } else {
            ended_ = true;
            if (!opened && !abandoned)
                open_failure_ = status;
        }
    }
    if (!opened || abandoned) {
        // The worker holds no open link after a failed or abandoned attempt.
        close_link();
        if (!abandoned)
            emit status_updated(status);
        return;
    }
    // The state first: whoever sees the status sees an open link.
    emit link_opened();
    emit status_updated(status);

    std::thread writer;
    try {
        writer = std::thread([this] { write_loop(); });
    } catch (const std::system_error &) {
        drop_sends(); // sends are refused rather than queued for no one
    }
    read_loop();
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        ended_ = true;
    }
    drop_sends();
    close_link();
    if (writer.joinable())
        writer.join();
}

void LinkWorker::send_data(const QByteArray &data)
{
    if (data.isEmpty() || !is_open())
        return;
    {
        std::lock_guard<std::mutex> lock(send_mutex_);
        if (sending_stopped_)
            return;
        sends_.push_back(data);
        run_total_ += data.size();
    }
    send_wanted_.notify_one();
    emit data_queued(data);
}

void LinkWorker::write_loop()
{
    using Clock = std::chrono::steady_clock;
    // Progress is worth showing only for a send that takes a while, and a
    // few times a second is enough to see it move.
    constexpr auto quiet_start = std::chrono::milliseconds(250);
    constexpr auto progress_interval = std::chrono::milliseconds(100);
    Clock::time_point run_start;
    Clock::time_point last_told;
    bool in_run = false;
    bool progress_shown = false;

    for (;;) {
        QByteArray data;
        {
            std::unique_lock<std::mutex> lock(send_mutex_);
            send_wanted_.wait(lock, [this] { return sending_stopped_ || !sends_.empty(); });
            if (sending_stopped_)
                return;
            data = sends_.front();
            front_written_ = 0;
        }
        if (!in_run) {
            in_run = true;
            run_start = last_told = Clock::now();
        }
        const auto progress = [&](qint64 written) {
            qint64 done = 0;
            qint64 total = 0;
            {
                std::lock_guard<std::mutex> lock(send_mutex_);
                front_written_ = written;
                done = run_written_ + written;
                total = run_total_;
            }
            const auto now = Clock::now();
            if (now - run_start >= quiet_start && now - last_told >= progress_interval) {
                last_told = now;
                progress_shown = true;
                emit send_progress(done, total);
            }
        };
        QString failure;
        const bool written = write_bytes(data, &failure, progress);
        const qint64 finished_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        bool run_over = false;
        {
            std::lock_guard<std::mutex> lock(send_mutex_);
            if (sending_stopped_)
                return; // a disconnect ended the send; it counted what was left
            sends_.pop_front();
            front_written_ = 0;
            run_written_ += data.size();
            if (sends_.empty()) {
                run_total_ = run_written_ = 0;
                run_over = true;
            }
        }
        if (!written)
            emit status_updated(failure);
        emit data_written(data, finished_ns);
        if (run_over) {
            in_run = false;
            if (progress_shown) {
                progress_shown = false;
                emit sends_finished();
            }
        }
    }
}

qint64 LinkWorker::drop_sends()
{
    qint64 unsent = 0;
    {
        std::lock_guard<std::mutex> lock(send_mutex_);
        sending_stopped_ = true;
        for (const QByteArray &data : sends_)
            unsent += data.size();
        if (!sends_.empty())
            unsent -= front_written_;
        sends_.clear();
    }
    send_wanted_.notify_all();
    return unsent;
}

LinkWorker::StopOutcome LinkWorker::stop()
{
    StopOutcome outcome;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        outcome.was_open = opened_ && !ended_ && !stopped_;
        stopped_ = true;
    }
    running = false;
    outcome.unsent_bytes = drop_sends();
    wake_publisher();
    close_link();
    return outcome;
}

LinkWorker::StopOutcome LinkWorker::disconnect_link()
{
    const StopOutcome outcome = stop();
    if (outcome.was_open) {
        QString text = disconnected_text();
        if (outcome.unsent_bytes > 0)
            text += QStringLiteral(" (%1 bytes not sent)").arg(outcome.unsent_bytes);
        emit status_updated(text);
    }
    return outcome;
}

void LinkWorker::stop_and_join()
{
    stop();
    join_loop();
}

void LinkWorker::join_loop()
{
    wait();
    // Besides QThread::wait, pass through a lock that the ending thread
    // released last, so tools that check thread safety see everything the
    // thread did as done before.
    std::lock_guard<std::mutex> lock(queue_mutex_);
}

ChunkBatch LinkWorker::take_chunks(qint64 *dropped_bytes)
{
    ChunkBatch taken;
    qint64 dropped = 0;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        taken.swap(queue_);
        dropped = dropped_bytes_;
        dropped_bytes_ = 0;
        told_ = false;
    }
    room_.notify_all();
    if (dropped_bytes)
        *dropped_bytes = dropped;
    return taken;
}

void LinkWorker::set_pending_limits(int max_chunks, qint64 max_bytes)
{
    std::lock_guard<std::mutex> lock(queue_mutex_);
    max_chunks_ = qMax(1, max_chunks);
    max_bytes_ = qMax<qint64>(1, max_bytes);
}

// The queue rides out moments when the GUI thread is busy; it does not hide
// a window that cannot keep up. Over TCP a full queue makes the reader wait,
// which costs nothing: the kernel's buffers and the peer's flow control hold
// the rest. A serial line has no flow control: a waiting reader would make
// the driver drop bytes unseen, so the reader goes on and counts what found
// no room, and the window says so.
void LinkWorker::publish_chunk(const QByteArray &chunk)
{
    bool tell = false;
    bool kept = true;
    {
        std::unique_lock<std::mutex> lock(queue_mutex_);
        const auto has_room = [this] { return queue_.size() < max_chunks_ && queue_.byte_count() < max_bytes_; };
        if (when_full_ == WhenFull::wait) {
            // After a disconnect the last chunk still goes in: a single
            // chunk over the bound, and nothing read is lost.
            room_.wait(lock, [this, &has_room] { return !running.load() || has_room(); });
            queue_.append(chunk);
        } else if (has_room()) {
            queue_.append(chunk);
        } else {
            dropped_bytes_ += chunk.size();
            kept = false;
        }
        tell = !told_;
        told_ = true;
    }
    if (kept)
        emit received_data(chunk);
    if (tell)
        emit chunks_pending();
}

void LinkWorker::set_link_loss(const QString &text)
{
    std::lock_guard<std::mutex> lock(state_mutex_);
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
