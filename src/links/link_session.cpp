#include "links/link_session.h"

#include "links/rfc2217_thread.h"
#include "links/serial_thread.h"
#include "links/tcp_thread.h"

#include <QElapsedTimer>

#include <algorithm>
#include <exception>
#include <utility>

LinkSession::LinkSession(QObject *parent) : QObject(parent) {}

LinkSession::~LinkSession()
{
    // The window is going away: what the link still held back is not shown
    // anywhere, and nothing waits for the device or the peer.
    if (current_worker) {
        QObject::disconnect(current_worker, nullptr, this, nullptr);
        delete std::exchange(current_worker, nullptr);
    }
}

SerialThread *LinkSession::serial_worker() const
{
    return qobject_cast<SerialThread *>(current_worker);
}

TCPThread *LinkSession::tcp_worker() const
{
    return qobject_cast<TCPThread *>(current_worker);
}

Rfc2217Thread *LinkSession::remote_serial_worker() const
{
    return qobject_cast<Rfc2217Thread *>(current_worker);
}

LinkWorker *LinkSession::open_link() const
{
    return current_state == State::open && current_worker && current_worker->is_open() ? current_worker : nullptr;
}

template <typename Worker, typename KindSettings>
void LinkSession::start_worker(const KindSettings &settings, const QString &connecting_status,
                                void (Worker::*connect_worker)(const KindSettings &))
{
    if (current_worker)
        return;
    last_opened_settings = settings;
    auto *worker = new Worker;
    adopt(worker, connecting_status);
    (worker->*connect_worker)(settings);
}

void LinkSession::open_serial(const SerialSettings &settings)
{
    start_worker(settings, QStringLiteral("Connecting to serial port..."), &SerialThread::connect_serial);
}

void LinkSession::open_tcp(const TcpSettings &settings)
{
    start_worker(settings, QStringLiteral("Connecting to TCP server..."), &TCPThread::connect_tcp);
}

void LinkSession::open_remote_serial(const Rfc2217Settings &settings)
{
    start_worker(settings, QStringLiteral("Connecting to remote serial port..."), &Rfc2217Thread::connect_remote);
}

QString LinkSession::change_remote_line(const SerialSettings &line)
{
    auto *remote = qobject_cast<Rfc2217Thread *>(open_link());
    if (!remote)
        return QStringLiteral("Not connected");
    const QString refusal = remote->change_line_settings(line);
    // The next open, a reconnect too, asks for the line as it is now.
    if (auto *kept = std::get_if<Rfc2217Settings>(&last_opened_settings); kept && refusal.isEmpty())
        kept->line = line;
    return refusal;
}

template <typename Worker>
void LinkSession::relay_line_signals(Worker *worker, const QPointer<LinkWorker> &guard)
{
    connect(worker, &Worker::modem_lines_changed, this, [this, guard](const ModemLines &lines) {
        if (is_current(guard))
            emit modem_lines_changed(lines);
    });
    connect(worker, &Worker::break_sent, this, [this, guard](int milliseconds) {
        if (is_current(guard))
            emit break_sent(milliseconds);
    });
}

void LinkSession::adopt(LinkWorker *worker, const QString &connecting_status)
{
    current_worker = worker;
    writes_seen = 0;
    // Every signal of a worker is checked against the current one: a queued
    // notice may arrive after its worker was dropped.
    const QPointer<LinkWorker> guard(worker);
    connect(worker, &LinkWorker::status_updated, this, [this, guard](const QString &status) {
        if (!is_current(guard))
            return;
        show_status(status);
        // A failed attempt's status is the thread's last act: end it with
        // the status, so that whoever sees the failure sees the panel idle.
        if (current_state == State::connecting && !current_worker->open_failure().isEmpty()) {
            current_worker->wait();
            drop_ended_link();
        }
    });
    connect(worker, &LinkWorker::link_opened, this, [this, guard] {
        if (is_current(guard) && current_state == State::connecting)
            set_state(State::open);
    });
    connect(worker, &LinkWorker::chunks_pending, this, [this, guard] {
        if (is_current(guard))
            take_pending_chunks();
    });
    connect(worker, &LinkWorker::send_progress, this, [this, guard](qint64 written, qint64 total) {
        if (is_current(guard))
            emit send_progress(QStringLiteral("Sending: %1 of %2 bytes").arg(written).arg(total));
    });
    connect(worker, &LinkWorker::sends_finished, this, [this, guard] {
        if (is_current(guard))
            emit sends_finished();
    });
    connect(worker, &LinkWorker::data_queued, this, &LinkSession::data_queued);
    connect(worker, &LinkWorker::data_written, this, [this, guard](const QByteArray &data, qint64 finished_ns) {
        if (!is_current(guard))
            return;
        ++writes_seen;
        emit data_written(data, finished_ns);
    });
    if (auto *serial = qobject_cast<SerialThread *>(worker))
        relay_line_signals(serial, guard);
    else if (auto *remote = qobject_cast<Rfc2217Thread *>(worker))
        relay_line_signals(remote, guard);
    connect(worker, &QThread::finished, this, [this, guard] {
        if (!is_current(guard))
            return;
        const bool was_open = current_state == State::open;
        if (drop_ended_link() && was_open)
            emit link_lost();
    }, Qt::QueuedConnection);
    set_state(State::connecting);
    show_status(connecting_status);
}

QString LinkSession::link_name() const
{
    if (const auto *serial = std::get_if<SerialSettings>(&last_opened_settings))
        return QString::fromStdString(serial->device);
    if (const auto *tcp = std::get_if<TcpSettings>(&last_opened_settings))
        return QStringLiteral("%1:%2").arg(QString::fromStdString(tcp->host)).arg(tcp->port);
    if (const auto *remote = std::get_if<Rfc2217Settings>(&last_opened_settings))
        return QStringLiteral("%1:%2").arg(QString::fromStdString(remote->server.host)).arg(remote->server.port);
    return QString();
}

bool LinkSession::is_current(const QPointer<LinkWorker> &worker) const
{
    return worker && worker.data() == current_worker;
}

void LinkSession::show_status(const QString &status)
{
    emit status_changed(status);
}

void LinkSession::set_state(State state)
{
    current_state = state;
    emit state_changed(state);
}

void LinkSession::close()
{
    if (!current_worker || drop_ended_link())
        return;
    const LinkWorker::StopOutcome outcome = current_worker->disconnect_link();
    const bool had_opened = current_worker->was_opened();
    const QString loss = current_worker->link_loss();
    release_worker();
    if (!outcome.was_open)
        show_status(had_opened ? (loss.isEmpty() ? QStringLiteral("Connection lost") : loss)
                               : QStringLiteral("Connection attempt cancelled"));
    set_state(State::idle);
}

bool LinkSession::drop_ended_link()
{
    // A held worker whose thread has ended was not stopped here (that drops
    // it at once): its attempt failed or its link died.
    if (!current_worker || !current_worker->isFinished())
        return false;
    const bool had_opened = current_worker->was_opened();
    const QString loss = current_worker->link_loss();
    const QString failure = current_worker->open_failure();
    release_worker();
    if (had_opened)
        show_status(loss.isEmpty() ? QStringLiteral("Connection lost") : loss);
    else if (!failure.isEmpty())
        show_status(failure);
    set_state(State::idle);
    return true;
}

void LinkSession::release_worker()
{
    LinkWorker *worker = std::exchange(current_worker, nullptr);
    // Stopped already, so this wait is as short as the system calls the
    // worker's threads are in.
    worker->wait();
    ChunkBatch rest = worker->take_chunks();
    QObject::disconnect(worker, nullptr, this, nullptr);
    delete worker;
    keep_for_display(std::move(rest));
}

bool LinkSession::has_handed_on_before(qint64 ns) const
{
    return current_worker && backlog_next >= backlog.size() && current_worker->has_handed_over_before(ns);
}

void LinkSession::set_rts(bool asserted)
{
    if (LinkWorker *link = open_link())
        link->set_rts(asserted);
}

void LinkSession::set_dtr(bool asserted)
{
    if (LinkWorker *link = open_link())
        link->set_dtr(asserted);
}

bool LinkSession::send_break(int milliseconds)
{
    LinkWorker *link = open_link();
    if (auto *serial = qobject_cast<SerialThread *>(link))
        return serial->send_break(milliseconds);
    if (auto *remote = qobject_cast<Rfc2217Thread *>(link))
        return remote->send_break(milliseconds);
    return false;
}

bool LinkSession::can_send_break() const
{
    LinkWorker *link = open_link();
    return qobject_cast<SerialThread *>(link) || qobject_cast<Rfc2217Thread *>(link);
}

void LinkSession::take_pending_chunks()
{
    if (backlog_next < backlog.size() || slice_scheduled || !current_worker)
        return; // taken once the backlog has been handed on
    keep_for_display(current_worker->take_chunks());
}

void LinkSession::keep_for_display(ChunkBatch chunks)
{
    if (chunks.isEmpty())
        return;
    if (backlog_next >= backlog.size()) {
        backlog.swap(chunks);
        backlog_next = 0;
    } else {
        for (int i = 0; i < chunks.size(); ++i)
            backlog.append(chunks.chunk(i), chunks.last_byte_ns(i));
    }
    if (!slice_scheduled)
        hand_on_slice();
}

void LinkSession::adapt_slice_size(qint64 slice_ms)
{
    constexpr qint64 slice_budget_ms = 12;
    constexpr qint64 smallest_slice_bytes = 1024;
    constexpr qint64 largest_slice_bytes = 16 * 1024;
    constexpr int smallest_slice_chunks = 64;
    constexpr int largest_slice_chunks = 4096;
    if (slice_ms > slice_budget_ms) {
        slice_byte_limit = std::max(smallest_slice_bytes, slice_byte_limit / 2);
        slice_chunk_limit = std::max(smallest_slice_chunks, slice_chunk_limit / 2);
    } else if (slice_ms < slice_budget_ms / 3) {
        slice_byte_limit = std::min(largest_slice_bytes, slice_byte_limit * 2);
        slice_chunk_limit = std::min(largest_slice_chunks, slice_chunk_limit * 2);
    }
}

void LinkSession::hand_on_slice()
{
    // While slices are handed on, chunks that a receiver's doing adds to the
    // backlog (closing the link adds what the worker still held) wait their
    // turn here instead of being handed on in the middle of a slice.
    slice_scheduled = true;
    // A reply may be read before the notice of the write it answers is
    // taken: the notice waits in the event queue, ahead of this call once
    // it is made again, so the logs show what was sent before its answer.
    if (current_worker && current_worker->writes_told() > writes_seen) {
        QMetaObject::invokeMethod(this, &LinkSession::hand_on_slice, Qt::QueuedConnection);
        return;
    }
    // A slice is a few milliseconds of display work at most: short enough
    // for the window to answer between slices, long enough to spread the
    // fixed cost of a display update over many chunks. Text in many scripts
    // costs the most per byte, short lines the most per chunk; both limits
    // come from bench_flood's timer lateness (see the README). Text that
    // costs far more per byte (one long right-to-left line) shrinks the
    // byte limit for as long as slices take longer than their budget.
    // Cheap slices follow one another within one turn of the event loop for
    // up to handing_budget_ms, so a flood of short lines is not painted
    // after every few hundred of them (a paint costs as much as a few
    // hundred short lines).
    constexpr qint64 handing_budget_ms = 4;
    QElapsedTimer handing;
    handing.start();
    bool handed_on = false;
    while (backlog_next < backlog.size()) {
        const int first = backlog_next;
        int count = 0;
        qint64 bytes = 0;
        while (first + count < backlog.size() && count < slice_chunk_limit
               && (count == 0 || bytes + backlog.chunk_size(first + count) <= slice_byte_limit)) {
            bytes += backlog.chunk_size(first + count);
            ++count;
        }
        // A copy of its own: the backlog may change while receivers run.
        const ChunkBatch slice = backlog.copy(first, count);
        backlog_next += count;
        if (backlog_next >= backlog.size()) {
            backlog.clear();
            backlog_next = 0;
        }
        QElapsedTimer shown;
        shown.start();
        hand_on(slice);
        handed_on = true;
        adapt_slice_size(shown.elapsed());
        if (handing.elapsed() >= handing_budget_ms)
            break;
    }
    slice_scheduled = false;
    report_backlog();
    if (backlog_next < backlog.size()) {
        slice_scheduled = true;
        QMetaObject::invokeMethod(this, &LinkSession::hand_on_slice, Qt::QueuedConnection);
    } else if (handed_on) {
        // Whatever the worker read meanwhile has not been announced again.
        QMetaObject::invokeMethod(this, &LinkSession::take_pending_chunks, Qt::QueuedConnection);
    }
}

// The reader waits while the window catches up, so nothing is lost; the user
// hears how far behind the window is instead.
void LinkSession::report_backlog()
{
    constexpr qint64 told_from_bytes = 1 << 20;
    constexpr qint64 retell_ms = 250;
    qint64 behind = backlog.byte_count() - backlog.byte_offset(backlog_next);
    if (current_worker)
        behind += current_worker->pending_bytes();
    if (behind >= told_from_bytes) {
        if (behind_told == 0 || behind_told_at.elapsed() >= retell_ms) {
            behind_told = behind;
            behind_told_at.start();
            emit catching_up(behind);
        }
    } else if (behind_told > 0) {
        behind_told = 0;
        emit catching_up(0);
    }
}

void LinkSession::hand_on(const ChunkBatch &slice)
{
    emit chunk_span_received(slice.span());
}
