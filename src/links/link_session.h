#pragma once

#include "links/chunk_batch.h"
#include "links/modem_lines.h"
#include "links/rfc2217_settings.h"
#include "links/serial_settings.h"
#include "links/tcp_settings.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>
#include <variant>

class LinkWorker;
class Rfc2217Thread;
class SerialThread;
class TCPThread;

// The life of one link at a time: it makes the worker, hands chunks from the
// worker to the window in slices the window can show without freezing, shows
// what the worker reports, and ends the worker, at once, on Disconnect, when
// the link dies, or when the session itself goes. Lives on the GUI thread.
class LinkSession : public QObject
{
    Q_OBJECT

public:
    enum class State { idle, connecting, open };
    // What the last link was opened with; none before the first.
    using Settings = std::variant<std::monostate, SerialSettings, TcpSettings, Rfc2217Settings>;

    explicit LinkSession(QObject *parent = nullptr);
    // Stops a link or an attempt at once, showing nothing more of it.
    ~LinkSession() override;

    State state() const { return current_state; }
    SerialThread *serial_worker() const;
    TCPThread *tcp_worker() const;
    Rfc2217Thread *remote_serial_worker() const;
    // The worker to send through: set only while its link is open.
    LinkWorker *open_link() const;

    void open_serial(const SerialSettings &settings);
    void open_tcp(const TcpSettings &settings);
    // A serial port behind a Telnet server that controls it (RFC 2217).
    void open_remote_serial(const Rfc2217Settings &settings);
    // While a remote serial link is open: its line settings, asked for
    // where they changed and kept for the next open. Returns why they cannot
    // be used, or empty.
    QString change_remote_line(const SerialSettings &line);
    const Settings &last_settings() const { return last_opened_settings; }
    // The device name, or host:port, of the last link opened; empty before.
    QString link_name() const;
    // Disconnect: ends the attempt or the link; what it read is still shown.
    void close();
    // When the worker's link died or its attempt failed and the thread has
    // ended, drops it and returns true.
    bool drop_ended_link();

    void set_rts(bool asserted);
    void set_dtr(bool asserted);
    // A break of this length on the open serial link, local or remote, sent
    // on the link's side; false, and nothing sent, on a TCP link, while
    // nothing is open or while another break is under way.
    bool send_break(int milliseconds);
    // Whether send_break can be asked for now.
    bool can_send_break() const;

    // True when every chunk whose last byte the current link read before
    // this steady-clock time (as in ChunkSpan::last_byte_ns) has been
    // handed on; false without a link.
    bool has_handed_on_before(qint64 ns) const;

signals:
    void status_changed(const QString &status);
    // The window has fallen behind the link by this many received bytes
    // (at least a mebibyte, told a few times a second), or 0 once it has
    // caught up again.
    void catching_up(qint64 bytes_behind);
    // A long send's progress stands in for the status until sends_finished.
    void send_progress(const QString &progress);
    void sends_finished();
    void state_changed(LinkSession::State state);
    // An open link ended by itself (device gone, read error, peer closed or
    // reset), not by close(); sent after the state went back to idle.
    void link_lost();
    // The current worker's data_queued and data_written, passed on.
    void data_queued(const QByteArray &data);
    void data_written(const QByteArray &data, qint64 finished_ns);
    // The current worker's chunks, unchanged and in read order, in batches,
    // oldest first, seen in place with the times their last bytes were
    // read: valid during the call. Copies no chunk.
    void chunk_span_received(const ChunkSpan &chunks);
    // The open serial link's CTS, DSR, DCD and RI (a remote one's as its
    // server tells them), when first read and at each change.
    void modem_lines_changed(const ModemLines &lines);
    // A break of the open serial link, local or remote, has ended.
    void break_sent(int milliseconds);

private:
    // A new worker of the kind, connecting with the settings.
    template <typename Worker, typename KindSettings>
    void start_worker(const KindSettings &settings, const QString &connecting_status,
                      void (Worker::*connect_worker)(const KindSettings &));
    void adopt(LinkWorker *worker, const QString &connecting_status);
    // Passes on the lines and breaks of a worker that has them.
    template <typename Worker>
    void relay_line_signals(Worker *worker, const QPointer<LinkWorker> &guard);
    bool is_current(const QPointer<LinkWorker> &worker) const;
    void show_status(const QString &status);
    void set_state(State state);
    void take_pending_chunks();
    void keep_for_display(ChunkBatch chunks);
    void report_backlog();
    void hand_on_slice();
    void hand_on(const ChunkBatch &slice);
    // Halves the byte and chunk limits of a slice after one that took
    // longer than its budget, doubles them again after quick ones.
    void adapt_slice_size(qint64 slice_ms);
    // Waits for the ended thread, shows what it read, destroys it.
    void release_worker();

    LinkWorker *current_worker = nullptr;
    State current_state = State::idle;
    Settings last_opened_settings;

    // Chunks taken from the worker and not yet handed on. They go on in
    // slices, letting the event loop run between slices; while they wait,
    // nothing more is taken, so the worker's bound keeps holding.
    ChunkBatch backlog;
    int backlog_next = 0;
    // The current worker's data_written notices passed on so far.
    qint64 writes_seen = 0;
    qint64 behind_told = 0;
    QElapsedTimer behind_told_at;
    bool slice_scheduled = false;
    qint64 slice_byte_limit = 16 * 1024;
    int slice_chunk_limit = 512;
};
