#pragma once

#include "links/link_session.h"
#include "text/modbus_reply.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <optional>

class QTimer;

// Waits for the reply whenever the bytes of one send are a Modbus RTU read
// request, whatever sent them, and decodes it from the chunks the window
// receives anyway. While no request waits it does nothing with them.
//
// Times are the link's own: from the end of the request's write to the
// system read that brought the reply's last byte. A serial read may hold a
// reply until a line feed or its time-out, and the window may take chunks
// late; neither counts, so a reply whose last byte came within the wait is
// taken whenever it is handed over.
class ModbusReplyWatcher : public QObject
{
    Q_OBJECT

public:
    // A reply may take this long even on a link whose own time-out is
    // shorter, plus its time on the wire; a longer time-out of the link is
    // waited out in full (modbus_reply_wait_ms).
    static constexpr int shortest_wait_ms = shortest_modbus_wait_ms;

    explicit ModbusReplyWatcher(LinkSession *session, QObject *parent = nullptr);

    bool is_waiting() const { return collector.has_value(); }
    // While paused (a file transfer has the link), sends are no requests and
    // chunks no replies; pausing ends a wait, as a reply that did not come.
    void set_paused(bool paused);

signals:
    // A request went to the link; its reply is awaited.
    void waiting_for(const ModbusReadRequest &request);
    // The wait for the last request ended: its reply, or why there is none.
    void reply_decoded(const ModbusReply &reply);

private:
    void take_queued(const QByteArray &data);
    void take_written(qint64 finished_ns);
    void take_chunks(const ChunkSpan &chunks);
    void follow_state(LinkSession::State state);
    void finish_if_known();
    // Once the wait's end has passed: ends it when no chunk read within it
    // can come any more, else looks again soon.
    void settle();
    void give_up();
    void end_wait(ModbusReply reply);
    qint64 deadline_ns() const { return written_ns + qint64(wait_ms) * 1'000'000; }

    LinkSession *link_session;
    QTimer *timeout_timer;
    std::optional<ModbusReplyCollector> collector;
    // Sends are written in the order they were queued: the request's end of
    // writing is the written send with its number.
    qint64 queued_sends = 0;
    qint64 written_sends = 0;
    qint64 request_number = 0;
    qint64 written_ns = -1;
    qint64 completed_ns = -1;
    int wait_ms = shortest_wait_ms;
    bool paused = false;
};
