#include "session/modbus_reply_watcher.h"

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
    : QObject(parent), link_session(session), timeout_timer(new QTimer(this))
{
    timeout_timer->setSingleShot(true);
    // A coarse timer may fire a twentieth early: "no reply within 1000 ms"
    // must have waited that long.
    timeout_timer->setTimerType(Qt::PreciseTimer);
    connect(timeout_timer, &QTimer::timeout, this, &ModbusReplyWatcher::time_out);
    connect(session, &LinkSession::data_queued, this, &ModbusReplyWatcher::take_queued);
    connect(session, &LinkSession::data_written, this,
            [this](const QByteArray &, qint64 finished_ns) { take_written(finished_ns); });
    connect(session, &LinkSession::chunk_span_received, this, &ModbusReplyWatcher::take_chunks);
    connect(session, &LinkSession::state_changed, this, &ModbusReplyWatcher::follow_state);
}

void ModbusReplyWatcher::take_queued(const QByteArray &data)
{
    ++queued_sends;
    const std::optional<ModbusReadRequest> request = parse_modbus_read_request(data);
    if (!request)
        return;
    // The wait starts here, before the bytes are written: chunks that come
    // before the write has ended are looked at too, so a quick reply is
    // not missed. Older bytes among them are only noise to the collector.
    timeout_timer->stop();
    collector.emplace(*request);
    request_number = queued_sends;
    written_ns = completed_ns = -1;
    const LinkWorker *link = link_session->open_link();
    const double link_timeout_ms = link ? std::ceil(link->timeout_seconds() * 1000.0) : 0.0;
    wait_ms = int(std::clamp<double>(link_timeout_ms, shortest_wait_ms, 24 * 3600 * 1000.0));
    emit waiting_for(*request);
}

void ModbusReplyWatcher::take_written(qint64 finished_ns)
{
    ++written_sends;
    if (!collector || written_sends != request_number)
        return;
    written_ns = finished_ns;
    if (collector->is_complete()) {
        finish_if_known();
        return;
    }
    const qint64 waited_ms = (steady_now_ns() - finished_ns) / 1'000'000;
    timeout_timer->start(int(std::max<qint64>(0, wait_ms - waited_ms)));
}

void ModbusReplyWatcher::take_chunks(const ChunkSpan &chunks)
{
    if (!collector || collector->is_complete())
        return;
    for (int index = 0; index < chunks.size(); ++index) {
        if (collector->add(QByteArray::fromRawData(chunks.data(index), chunks.chunk_size(index)))) {
            completed_ns = steady_now_ns();
            finish_if_known();
            return;
        }
    }
}

void ModbusReplyWatcher::finish_if_known()
{
    // A reply quicker than the writer thread's word on its write waits for
    // that word, which holds the time it is measured from.
    if (written_ns < 0)
        return;
    ModbusReply reply = collector->result();
    reply.waited_ms = wait_ms;
    reply.response_ms = std::max<qint64>(0, (completed_ns - written_ns + 500'000) / 1'000'000);
    end_wait(reply);
}

void ModbusReplyWatcher::time_out()
{
    if (!collector)
        return;
    ModbusReply reply = collector->result();
    reply.waited_ms = wait_ms;
    end_wait(reply);
}

void ModbusReplyWatcher::follow_state(LinkSession::State state)
{
    // Each link counts its sends from its first.
    queued_sends = written_sends = 0;
    if (state == LinkSession::State::open || !collector)
        return;
    ModbusReply reply = collector->result();
    reply.outcome = ModbusReply::Outcome::link_closed;
    reply.waited_ms = wait_ms;
    end_wait(reply);
}

void ModbusReplyWatcher::end_wait(ModbusReply reply)
{
    timeout_timer->stop();
    collector.reset();
    emit reply_decoded(reply);
}
