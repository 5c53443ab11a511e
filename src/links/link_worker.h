#pragma once

#include "links/chunk_batch.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// What the serial and the TCP worker have in common. The worker's thread
// opens the link and then reads; a second thread of the worker writes what
// send_data queued, one send after another. The GUI thread only hands over,
// takes what was read, and stops: none of its calls waits on a device or a
// peer.
class LinkWorker : public QThread
{
    Q_OBJECT

public:
    static constexpr int default_max_pending_chunks = 65536;
    static constexpr qint64 default_max_pending_bytes = 1 << 20;

    explicit LinkWorker(QObject *parent = nullptr);
    ~LinkWorker() override;

    // Set when a connect starts, cleared by a disconnect; the loops read it
    // at every turn.
    std::atomic<bool> running{false};

    // True from the moment the link has opened until it is closed or lost.
    bool is_open() const;
    // Once the thread has finished: true when the link had opened.
    bool was_opened() const;

    // Queues the bytes to be written after everything queued before; returns
    // at once. Nothing is queued while the link is not open.
    void send_data(const QByteArray &data);
    void send_data(const QString &text) { send_data(text.toUtf8()); }
    // Queues the bytes as send_data does, as one part of a longer send of
    // which `bytes_to_follow` more bytes are yet to come (the rest of a file
    // that is being read): the progress counts them in its total and goes on
    // while the queue waits for them, and a disconnect counts them as not
    // sent. Each part's count replaces the one before.
    void send_part(const QByteArray &data, qint64 bytes_to_follow);
    // The rest of a longer send is `bytes` after all; 0 when it will not
    // come, which ends the progress if nothing else waits.
    void set_bytes_to_follow(qint64 bytes);

    // The link's time-out in seconds: how long a read may hold what has
    // come; 0 when it has none.
    virtual double timeout_seconds() const { return 0; }
    // The line's rate in bits per second; 0 when the link has none (TCP).
    virtual qint64 baud_rate() const { return 0; }

    // The modem-control lines; only a serial link has them.
    virtual bool set_rts(bool asserted);
    virtual bool set_dtr(bool asserted);
    // While set, a read hands out what came at once instead of holding it
    // for a line feed or the time-out (a serial link; others do so anyway).
    virtual void set_pass_through(bool) {}

    // Whether the open link has RTS and DTR to drive.
    virtual bool has_modem_lines() const { return false; }

    struct StopOutcome
    {
        bool was_open = false;   // the link had opened (else an attempt was abandoned)
        qint64 unsent_bytes = 0; // queued or half-written sends that were dropped
    };
    // Ends the attempt or the link at once: clears running, drops the queued
    // sends, closes the link (which ends every wait of the worker's threads)
    // and, when the link was open, emits the disconnect status. The thread
    // ends soon after; wait() for it.
    StopOutcome disconnect_link();

    // GUI thread: every chunk read and not taken yet, oldest first. Taking
    // them lets a reader that waits for room go on.
    ChunkBatch take_chunks();
    // Bytes read and not taken yet.
    qint64 pending_bytes() const;
    // How many data_written notices the writer has sent so far.
    qint64 writes_told() const { return written_count.load(); }
    // Any thread: true when every byte the link read from the system before
    // this steady-clock time (as in last_byte_ns) has been taken, so no
    // chunk stamped before it can come any more.
    bool has_handed_over_before(qint64 ns) const;

    // Why the read loop ended by itself (the link died); empty when it ended
    // because of a disconnect. Read it once the thread has finished.
    QString link_loss() const;
    // The failure text of an attempt that did not open, once finished.
    QString open_failure() const;

    // GUI thread, before connect: the bound on chunks and bytes waiting to be
    // taken.
    void set_pending_limits(int max_chunks, qint64 max_bytes);

signals:
    // One chunk, emitted on the worker's thread in read order.
    void received_data(const QByteArray &chunk);
    // Emitted on the worker's thread when chunks wait to be taken and the
    // GUI thread has not been told yet since it last took them.
    void chunks_pending();
    // The link's status texts: the outcome of the connect (worker's thread),
    // a failed send (writer thread), the disconnect (GUI thread).
    void status_updated(const QString &status);
    // The worker's thread: the link opened; its status follows.
    void link_opened();
    // Writer thread, a few times a second while a long send runs: bytes
    // written of all that was queued since the queue was last empty, and of
    // what send_part said was yet to come.
    void send_progress(qint64 written, qint64 total);
    // Writer thread: the queue ran empty, with nothing more to come, after
    // send_progress was emitted.
    void sends_finished();
    // GUI thread, from send_data: these bytes were queued to be written.
    void data_queued(const QByteArray &data);
    // Writer thread: the writer is done with one queued send, in queue
    // order, at this steady-clock time in nanoseconds, with the bytes that
    // left; a failed write also ends here, after its status, with what of
    // it left before the failure (perhaps nothing).
    void data_written(const QByteArray &data, qint64 finished_ns);

protected:
    // GUI thread: sets running and starts the thread, which opens the link.
    void start_link();
    // Keeps the settings, makes the link and starts it; a worker serves
    // one link once, so a second call does nothing.
    template <typename Link, typename Settings>
    void start_once(std::unique_ptr<Link> &link, Settings &kept, const Settings &settings)
    {
        if (link)
            return;
        kept = settings;
        link = std::make_unique<Link>();
        start_link();
    }
    // The one destructor path of every worker: stop, and wait for the
    // thread, with nothing emitted (the owner is going away).
    void stop_and_join();

    // Worker's thread. Opens the link; *status gets the connect status text
    // or the failure text.
    virtual bool open_link(QString *status) = 0;
    // Worker's thread: reads until the link closes or dies.
    virtual void read_loop() = 0;
    // Writer thread: writes all bytes; false with the failure status text.
    virtual bool write_bytes(const QByteArray &data, QString *failure,
                             const std::function<void(qint64 written)> &progress) = 0;
    // Any thread: ends every wait on the link and releases it.
    virtual void close_link() = 0;
    // The status text of a disconnect.
    virtual QString disconnected_text() const = 0;

    // Worker's thread: hand one chunk to the GUI thread, with the
    // steady-clock time at which its last byte was read from the system.
    void publish_chunk(const QByteArray &chunk, qint64 last_byte_ns);
    // Any thread: the link facility's held_since_ns; before the link
    // exists, nothing_held_ns.
    virtual qint64 reader_held_since_ns() const = 0;
    // Worker's thread: the loop ends because the link died.
    void set_link_loss(const QString &text);

private:
    void run() final;
    void write_loop();
    // following < 0 leaves the count of a longer send's rest as it is.
    void queue_send(const QByteArray &data, qint64 following);
    StopOutcome stop();
    qint64 drop_sends();
    void wake_publisher();
    void join_loop();

    // The link's life, shared by the three threads.
    mutable std::mutex state_mutex;
    bool stopped = false;
    bool has_opened = false;
    bool ended = false;
    QString open_failure_text;
    QString link_loss_text;

    // Read and not yet taken.
    mutable std::mutex queue_mutex;
    std::condition_variable room;
    ChunkBatch queue;
    std::atomic<qint64> written_count{0};
    bool told = false;
    int pending_chunk_limit = default_max_pending_chunks;
    qint64 pending_byte_limit = default_max_pending_bytes;

    // Queued to be written.
    std::mutex send_mutex;
    std::condition_variable send_wanted;
    std::deque<QByteArray> sends;
    bool sending_stopped = false;
    qint64 front_written = 0;
    qint64 run_total = 0;   // bytes queued since the queue was last empty
    qint64 run_written = 0; // of which written, the current send's excluded
    qint64 rest_to_come = 0; // announced by send_part, not queued yet
    bool progress_told = false;
};
