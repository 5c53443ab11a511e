#include "session/modbus_reply_watcher.h"

#include "text/deadline.h"
#include "links/link_worker.h"

#include <QTimer>

#include <algorithm>

namespace {

// How often the end of a wait is looked at again while the link still holds
// bytes read before it: a serial read lets them go at its time-out.
constexpr int settle_interval_ms = 10;

} // namespace

ModbusReplyWatcher::ModbusReplyWatcher(LinkSession *session, QObject *parent)
    : QObject(parent), link_session(session), timeout_timer(new QTimer(this))
{
    timeout_timer->setSingleShot(true);
    // A coarse timer may fire a twentieth early; settle() looks at the clock
    // anyway, but a precise one spares it a second look.
    timeout_timer->setTimerType(Qt::PreciseTimer);
    connect(timeout_timer, &QTimer::timeout, this, &ModbusReplyWatcher::settle);
    connect(session, &LinkSession::data_queued, this, &ModbusReplyWatcher::take_queued);
    connect(session, &LinkSession::data_written, this,
            [this](const QByteArray &, qint64 finished_ns) { take_written(finished_ns); });
    connect(session, &LinkSession::chunk_span_received, this, &ModbusReplyWatcher::take_chunks);
    connect(session, &LinkSession::state_changed, this, &ModbusReplyWatcher::follow_state);
}

void ModbusReplyWatcher::take_queued(const QByteArray &data)
{
    ++queued_sends;
    if (paused)
        return;
    const std::optional<ModbusReadRequest> request = parse_modbus_request(data);
    if (!request)
        return;
    // The wait starts here, before the bytes are written: chunks that come
    // before the write has ended are looked at too, so a quick reply is
    // not missed. Older bytes among them are only noise to the collector.
    timeout_timer->stop();
    collector.emplace(*request, data);
    request_number = queued_sends;
    written_ns = completed_ns = -1;
    const LinkWorker *link = link_session->open_link();
    wait_ms = modbus_reply_wait_ms(request->reply_length(), link ? link->baud_rate() : 0,
                                   link ? link->timeout_seconds() : 0.0);
    emit waiting_for(*request);
}

void ModbusReplyWatcher::take_written(qint64 finished_ns)
{
    ++written_sends;
    // Sends after the request do not move its wait: it runs from the
    // request's own write.
    if (!collector || written_sends != request_number)
        return;
    written_ns = finished_ns;
    if (collector->is_complete())
        finish_if_known();
    else
        settle();
}

void ModbusReplyWatcher::take_chunks(const ChunkSpan &chunks)
{
    if (paused || !collector || collector->is_complete())
        return;
    for (int index = 0; index < chunks.size(); ++index) {
        // A chunk without the link's time is taken as read when it is seen.
        const qint64 stamp = chunks.last_byte_ns(index) > 0 ? chunks.last_byte_ns(index) : steady_clock_ns();
        // Chunks come in the order they were read: one read after the end
        // of the wait means every chunk within it has been seen.
        if (written_ns >= 0 && stamp > deadline_ns()) {
            give_up();
            return;
        }
        if (collector->add(QByteArray::fromRawData(chunks.data(index), chunks.chunk_size(index)))) {
            completed_ns = stamp;
            finish_if_known();
            return;
        }
    }
    if (written_ns >= 0 && steady_clock_ns() > deadline_ns())
        settle();
}

void ModbusReplyWatcher::set_paused(bool paused_now)
{
    paused = paused_now;
    if (paused && collector)
        give_up();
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

void ModbusReplyWatcher::settle()
{
    if (!collector || written_ns < 0)
        return;
    const qint64 deadline = deadline_ns();
    // A last byte read at the deadline itself is still in time.
    if (link_session->has_handed_on_before(deadline + 1)) {
        give_up();
        return;
    }
    // Until the deadline, or while the link holds bytes read before it; a
    // chunk read after it ends the wait sooner (take_chunks).
    const qint64 left_ns = deadline - steady_clock_ns();
    const qint64 left_ms = left_ns > 0 ? (left_ns + 999'999) / 1'000'000 : settle_interval_ms;
    timeout_timer->start(int(std::min<qint64>(left_ms, 24 * 3600 * 1000)));
}

void ModbusReplyWatcher::give_up()
{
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
