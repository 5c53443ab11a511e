#include "links/link_worker.h"

#include "text/deadline.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

LinkWorker::LinkWorker(QObject *parent) : QThread(parent)
{
    // Direct: runs on the ending thread itself, after run() has returned.
    connect(this, &QThread::finished, this, [this] { std::lock_guard<std::mutex> lock(queue_mutex); },
            Qt::DirectConnection);
}

LinkWorker::~LinkWorker() = default;

bool LinkWorker::is_open() const
{
    std::lock_guard<std::mutex> lock(state_mutex);
    return has_opened && !ended && !stopped;
}

bool LinkWorker::was_opened() const
{
    std::lock_guard<std::mutex> lock(state_mutex);
    return has_opened;
}

QString LinkWorker::link_loss() const
{
    std::lock_guard<std::mutex> lock(state_mutex);
    return link_loss_text;
}

QString LinkWorker::open_failure() const
{
    std::lock_guard<std::mutex> lock(state_mutex);
    return open_failure_text;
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
        std::lock_guard<std::mutex> lock(state_mutex);
        abandoned = stopped;
        if (opened && !abandoned) {
            has_opened = true;
        } else {
            ended = true;
            if (!opened && !abandoned)
                open_failure_text = status;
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
        std::lock_guard<std::mutex> lock(state_mutex);
        ended = true;
    }
    drop_sends();
    close_link();
    if (writer.joinable())
        writer.join();
}

void LinkWorker::send_data(const QByteArray &data)
{
    queue_send(data, -1);
}

void LinkWorker::send_part(const QByteArray &data, qint64 bytes_to_follow)
{
    queue_send(data, std::max<qint64>(0, bytes_to_follow));
}

void LinkWorker::queue_send(const QByteArray &data, qint64 following)
{
    if (data.isEmpty() || !is_open())
        return;
    {
        std::lock_guard<std::mutex> lock(send_mutex);
        if (sending_stopped)
            return;
        sends.push_back(data);
        run_total += data.size();
        // Under the same lock as the total, so no progress sees the part twice.
        if (following >= 0)
            rest_to_come = following;
    }
    send_wanted.notify_one();
    emit data_queued(data);
}

void LinkWorker::set_bytes_to_follow(qint64 bytes)
{
    {
        std::lock_guard<std::mutex> lock(send_mutex);
        if (sending_stopped)
            return;
        rest_to_come = std::max<qint64>(0, bytes);
    }
    // A run that waited only for the rest may be over now.
    send_wanted.notify_one();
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
        bool run_over = false;
        {
            std::unique_lock<std::mutex> lock(send_mutex);
            // A run is over once its queue is empty and nothing more of a
            // longer send is to come.
            send_wanted.wait(lock, [this, &in_run] {
                return sending_stopped || !sends.empty() || (in_run && rest_to_come == 0);
            });
            if (sending_stopped)
                return;
            if (sends.empty()) {
                run_total = run_written = 0;
                run_over = true;
            } else {
                data = sends.front();
                front_written = 0;
            }
        }
        if (run_over) {
            in_run = false;
            if (progress_shown) {
                progress_shown = false;
                emit sends_finished();
            }
            continue;
        }
        if (!in_run) {
            in_run = true;
            run_start = last_told = Clock::now();
        }
        // Each implementation tells the count after every piece that left.
        qint64 left_link = 0;
        const auto progress = [&](qint64 written) {
            left_link = written;
            qint64 done = 0;
            qint64 total = 0;
            {
                std::lock_guard<std::mutex> lock(send_mutex);
                front_written = written;
                done = run_written + written;
                total = run_total + rest_to_come;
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
        // The clock that stamps what is read, so a reply's time can be told.
        const qint64 finished_ns = steady_clock_ns();
        {
            std::lock_guard<std::mutex> lock(send_mutex);
            if (sending_stopped)
                return; // a disconnect ended the send; it counted what was left
            sends.pop_front();
            front_written = 0;
            run_written += data.size();
        }
        if (!written)
            emit status_updated(failure);
        // What is recorded as sent is what left: a failed write's rest never
        // reached the device. The end of the run, if it is over, follows.
        ++written_count;
        emit data_written(written ? data : data.left(int(left_link)), finished_ns);
    }
}

qint64 LinkWorker::drop_sends()
{
    qint64 unsent = 0;
    {
        std::lock_guard<std::mutex> lock(send_mutex);
        sending_stopped = true;
        for (const QByteArray &data : sends)
            unsent += data.size();
        if (!sends.empty())
            unsent -= front_written;
        sends.clear();
        unsent += std::exchange(rest_to_come, 0);
    }
    send_wanted.notify_all();
    return unsent;
}

LinkWorker::StopOutcome LinkWorker::stop()
{
    StopOutcome outcome;
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        outcome.was_open = has_opened && !ended && !stopped;
        stopped = true;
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
    std::lock_guard<std::mutex> lock(queue_mutex);
}

ChunkBatch LinkWorker::take_chunks()
{
    ChunkBatch taken;
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        taken.swap(queue);
        told = false;
    }
    room.notify_all();
    return taken;
}

qint64 LinkWorker::pending_bytes() const
{
    std::lock_guard<std::mutex> lock(queue_mutex);
    return queue.byte_count();
}

bool LinkWorker::has_handed_over_before(qint64 ns) const
{
    // The clock before the reader's mark: a read that begins after the mark
    // was looked at is stamped later than this.
    const qint64 now = steady_clock_ns();
    // The mark before the queue: a chunk passed on before the mark moved is
    // then in the queue, or was taken already.
    if (std::min(reader_held_since_ns(), now) <= ns)
        return false;
    std::lock_guard<std::mutex> lock(queue_mutex);
    return queue.isEmpty();
}

void LinkWorker::set_pending_limits(int max_chunks, qint64 max_bytes)
{
    std::lock_guard<std::mutex> lock(queue_mutex);
    pending_chunk_limit = qMax(1, max_chunks);
    pending_byte_limit = qMax<qint64>(1, max_bytes);
}

// The queue rides out moments when the GUI thread is busy; it does not hide
// a window that cannot keep up. A full queue makes the reader wait, and what
// comes meanwhile waits where the link holds it: the peer's TCP flow control,
// a pseudo-terminal or USB CDC device that holds its writer back, RTS/CTS or
// XON/XOFF. Only a bare UART without flow control can then overrun in the
// driver, as under every terminal; the window takes short lines at tens of
// MB/s, far above any UART's rate, so that takes a window held for seconds.
void LinkWorker::publish_chunk(const QByteArray &chunk, qint64 last_byte_ns)
{
    bool tell = false;
    {
        std::unique_lock<std::mutex> lock(queue_mutex);
        // After a disconnect the last chunk still goes in: a single chunk
        // over the bound, and nothing read is lost.
        room.wait(lock, [this] {
            return !running.load() || (queue.size() < pending_chunk_limit && queue.byte_count() < pending_byte_limit);
        });
        queue.append(chunk, last_byte_ns);
        tell = !told;
        told = true;
    }
    emit received_data(chunk);
    if (tell)
        emit chunks_pending();
}

void LinkWorker::set_link_loss(const QString &text)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    link_loss_text = text;
}

void LinkWorker::wake_publisher()
{
    {
        // Taking the lock orders this after a waiter's test of running.
        std::lock_guard<std::mutex> lock(queue_mutex);
    }
    room.notify_all();
}
