#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>

// What the serial and the TCP worker have in common. The read loop (run) is
// the only code on the worker's thread; connect, disconnect, send_data and the
// chunk hand-over below run on the GUI thread.
class LinkWorker : public QThread
{
    Q_OBJECT

public:
    // How much read and not yet taken the worker holds before it waits for
    // the GUI thread (see publish_chunk for the reasoning).
    static constexpr int default_max_pending_chunks = 65536;
    static constexpr qint64 default_max_pending_bytes = 1 << 20;

    explicit LinkWorker(QObject *parent = nullptr);
    ~LinkWorker() override;

    // Set by a successful connect, cleared by disconnect; the loop reads it at
    // every turn.
    std::atomic<bool> running{false};

    virtual void send_data(const QByteArray &data) = 0;
    void send_data(const QString &text) { send_data(text.toUtf8()); }

    // GUI thread: every chunk read and not taken yet, oldest first. Taking
    // them lets a reader that waits for room go on.
    QList<QByteArray> take_chunks();

    // Why the read loop ended by itself (the link died); empty when it ended
    // because of a disconnect. Read it once the thread has finished.
    QString link_loss() const;

    // GUI thread, before connect: the bound on chunks and bytes waiting to be
    // taken. Either limit reached makes the reader wait.
    void set_pending_limits(int max_chunks, qint64 max_bytes);

signals:
    // One chunk, emitted on the worker's thread in read order.
    void received_data(const QByteArray &chunk);
    // Emitted on the worker's thread when chunks wait to be taken and the
    // GUI thread has not been told yet since it last took them.
    void chunks_pending();
    // Emitted on the GUI thread only, from connect, disconnect and send_data.
    void status_updated(const QString &status);

protected:
    // Worker thread: queue one chunk for the GUI thread, waiting first while
    // the queue is full and the link is still wanted.
    void publish_chunk(const QByteArray &chunk);

    // Worker thread: the loop ends because the link died.
    void set_link_loss(const QString &text);

    // GUI thread, after clearing running: ends a wait in publish_chunk.
    void wake_publisher();

    // GUI thread: waits for the loop to end. Besides QThread::wait it passes
    // through a lock that the ending thread released last, so tools that
    // check thread safety see everything the loop did as done before.
    void join_loop();

private:
    mutable std::mutex queue_mutex_;
    std::condition_variable room_;
    QList<QByteArray> queue_;
    qint64 queued_bytes_ = 0;
    bool told_ = false;
    int max_chunks_ = default_max_pending_chunks;
    qint64 max_bytes_ = default_max_pending_bytes;
    QString link_loss_;
};
