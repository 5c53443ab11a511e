#pragma once

#include <QObject>
#include <QStringList>
#include <QtGlobal>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// Writes the send history into the settings store on a thread of its own:
// an old store can hold entries of many megabytes, and rewriting them must
// not hold up the window. Writes run one at a time; of the lists handed over
// while one is being written, only the newest is written next.
class QSettings;

class HistoryWriter : public QObject
{
    Q_OBJECT

public:
    // The one key of the store that the history uses.
    static constexpr char key[] = "history";
    // A handle on the user's settings store, where the history lives.
    static QSettings *open_store(QObject *parent = nullptr);

    explicit HistoryWriter(QObject *parent = nullptr);
    // Finishes the write under way and the newest list still waiting, so
    // the last send is on disk; nothing is left half-written.
    ~HistoryWriter() override;

    // GUI thread: the list to be written whole under "history". Returns at
    // once; the list is shared, not copied.
    void write(const QStringList &messages);

    // GUI thread: what the writes done since the last call had to say (a
    // failure, or a recovery from one), and whether the newest list handed
    // over has been dealt with.
    struct Outcome
    {
        QStringList statuses;
        bool newest_done = false;
    };
    Outcome take_outcome();

signals:
    // Emitted on the writer's thread after each write; connect with the
    // receiver on the GUI thread and call take_outcome there.
    void write_finished();

private:
    void run();

    std::mutex mutex;
    std::condition_variable wake;
    std::optional<QStringList> pending;
    bool stopping = false;
    // Lists handed over, the newest written, and the newest reported done.
    quint64 requested = 0;
    quint64 completed = 0;
    quint64 announced = 0;
    QStringList statuses;
    std::thread thread;
};
