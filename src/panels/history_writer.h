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
// not hold up the window. Writes run one at a time; the changes handed over
// while one is being written are folded into one and written next.
//
// Several windows (instances of the program on one board's ports) share the
// store, so a write merges instead of replacing: under a lock file next to
// the store it reads the stored list, adds this window's new texts to it and
// writes the result. What one window sent is then never lost to another's
// write. The stored form is the one older versions wrote and read.
class QSettings;
class QVariant;

class HistoryWriter : public QObject
{
    Q_OBJECT

public:
    // The one key of the store that the history uses.
    static constexpr char key[] = "history";
    // The store keeps at most this many entries, the newest.
    static constexpr int max_entries = 1000;
    // A handle on the user's settings store, where the history lives.
    static QSettings *open_store(QObject *parent = nullptr);
    // The texts a stored value holds. The store hands back what it holds in
    // the form it kept it: a one-entry list may come back as a plain string,
    // an empty one as no value, and a list with items of other types (put
    // there by other software) as a list of variants. Every text is an
    // entry; only what is not text is passed over.
    static QStringList stored_texts(const QVariant &value);

    // What a window did to its history since its last write that landed.
    //
    // The rules for two windows: a text this window sent goes into the
    // stored list if it is not there, after what is there, so the list stays
    // in the order of first use across windows, and the newest max_entries
    // are kept. A Clear in this window empties the stored list as it is when
    // the Clear is written; what another window writes after that stays, and
    // the entries that window still shows are not written back unless it
    // sends them again. Entries this window dropped from its own rows (the
    // oldest, past max_entries) leave the store only by the same bound
    // applied to the merged list: a window never removes single entries that
    // another one stored.
    struct Change
    {
        // The window's Clear came before `used`.
        bool cleared = false;
        // The texts sent, in the order first used, each once.
        QStringList used;
        // The window's whole list, written instead where the stored list
        // cannot be read whole (a write cut short left it damaged): the
        // window's rows are then the best copy there is.
        QStringList own_list;

        // Folds in a change made after this one.
        void add(const Change &later);
    };
    // The list `base` becomes with `used` merged in, at most max_entries.
    static QStringList merged(QStringList base, const QStringList &used);

    explicit HistoryWriter(QObject *parent = nullptr);
    // Finishes the write under way and the change still waiting, so the last
    // send is on disk; nothing is left half-written.
    ~HistoryWriter() override;

    // GUI thread: a change to merge into the store. Returns at once; the
    // lists are shared, not copied.
    void write(const Change &change);

    // GUI thread: what the writes done since the last call had to say (a
    // failure, or a recovery from one), and whether the newest change handed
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
    std::optional<Change> pending;
    bool stopping = false;
    // Changes handed over, the newest written, and the newest reported done.
    quint64 requested = 0;
    quint64 completed = 0;
    quint64 announced = 0;
    QStringList statuses;
    std::thread thread;
};
