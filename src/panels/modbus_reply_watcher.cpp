#include "panels/modbus_reply_watcher.h"

#include "links/link_worker.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

qint64 steady_now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

ModbusReplyWatcher::ModbusReplyWatcher(LinkSession *session, QObject *parent)
    : QObject(parent), session_(session), timer_(new QTimer(this))
{
    timer_->setSingleShot(true);
    // A coarse timer may fire a twentieth early: "no reply within 1000 ms"
    // must have waited that long.
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &ModbusReplyWatcher::time_out);
    connect(session, &LinkSession::data_queued, this, &ModbusReplyWatcher::take_queued);
    connect(session, &LinkSession::data_written, this,
            [this](const QByteArray &, qint64 finished_ns) { take_written(finished_ns); });
    connect(session, &LinkSession::chunks_received, this, &ModbusReplyWatcher::take_chunks);
    connect(session, &LinkSession::state_changed, this, &ModbusReplyWatcher::follow_state);
}

void ModbusReplyWatcher::take_queued(const QByteArray &data)
{
    ++queued_sends_;
    const std::optional<ModbusReadRequest> request = parse_modbus_read_request(data);
    if (!request)
        return;
    // The wait starts here, before the bytes are written: chunks that come
    // before the write has ended are looked at too, so a quick reply is
    // not missed. Older bytes among them are only noise to the collector.
    timer_->stop();
    collector_.emplace(*request);
    request_number_ = queued_sends_;
    written_ns_ = completed_ns_ = -1;
    const LinkWorker *link = session_->open_link();
    const double link_timeout_ms = link ? std::ceil(link->timeout_seconds() * 1000.0) : 0.0;
    wait_ms_ = int(std::clamp<double>(link_timeout_ms, shortest_wait_ms, 24 * 3600 * 1000.0));
    emit waiting_for(*request);
}

void ModbusReplyWatcher::take_written(qint64 finished_ns)
{
    ++written_sends_;
    if (!collector_ || written_sends_ != request_number_)
        return;
    written_ns_ = finished_ns;
    if (collector_->is_complete()) {
        finish_if_known();
        return;
    }
    const qint64 waited_ms = (steady_now_ns() - finished_ns) / 1'000'000;
    timer_->start(int(std::max<qint64>(0, wait_ms_ - waited_ms)));
}

void ModbusReplyWatcher::take_chunks(const QList<QByteArray> &chunks)
{
    if (!collector_ || collector_->is_complete())
        return;
    for (const QByteArray &chunk : chunks) {
        if (collector_->add(chunk)) {
            completed_ns_ = steady_now_ns();
            finish_if_known();
            return;
        }
    }
}

void ModbusReplyWatcher::finish_if_known()
{
    // A reply quicker than the writer thread's word on its write waits for
    // that word, which holds the time it is measured from.
    if (written_ns_ < 0)
        return;
    ModbusReply reply = collector_->result();
    reply.waited_ms = wait_ms_;
    reply.response_ms = std::max<qint64>(0, (completed_ns_ - written_ns_ + 500'000) / 1'000'000);
    end_wait(reply);
}

void ModbusReplyWatcher::time_out()
{
    if (!collector_)
        return;
    ModbusReply reply = collector_->result();
    reply.waited_ms = wait_ms_;
    end_wait(reply);
}

void ModbusReplyWatcher::follow_state(LinkSession::State state)
{
    // Each link counts its sends from its first.
    queued_sends_ = written_sends_ = 0;
    if (state == LinkSession::State::open || !collector_)
        return;
    ModbusReply reply = collector_->result();
    reply.outcome = ModbusReply::Outcome::link_closed;
    reply.waited_ms = wait_ms_;
    end_wait(reply);
}

void ModbusReplyWatcher::end_wait(ModbusReply reply)
{
    timer_->stop();
    collector_.reset();
    emit reply_decoded(reply);
}
