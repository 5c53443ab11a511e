#pragma once

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class LinkWorker;

// Hands the same bytes to an open link's send queue at a steady period, from
// a thread of its own: a timer of the GUI thread runs late by whatever the
// window is busy with, and a period of a millisecond needs better. Each turn
// is due a period after the one before (not after the send), so the period
// holds on average; turns missed by more than 10 ms (or a period) are let
// go rather than sent in a burst. It ends by stop(), by its destruction, or when the
// link's worker ends, before the worker can go away.
class RepeatSender : public QObject
{
    Q_OBJECT

public:
    // Starts at once: the first send is now.
    RepeatSender(LinkWorker *worker, const QByteArray &bytes, std::chrono::microseconds period,
                 QObject *parent = nullptr);
    ~RepeatSender() override;

    // Ends the sends and joins the thread; stopped follows, once.
    void stop();
    bool is_running() const { return !stopped_flag.load(); }
    // How many sends were handed to the link so far.
    qint64 sends_handed_over() const { return handed_over.load(); }

signals:
    // Queued to the owner's thread: no more sends will be made.
    void stopped();

private:
    void run(QByteArray bytes, std::chrono::microseconds period);
    // Any thread: lets go of the worker; no send follows.
    void release_worker();

    std::mutex worker_mutex;
    std::condition_variable wake;
    LinkWorker *link_worker = nullptr;
    std::atomic<bool> stopped_flag{false};
    std::atomic<bool> stopped_told{false};
    std::atomic<qint64> handed_over{0};
    QMetaObject::Connection finish_connection;
    std::thread thread;
};
