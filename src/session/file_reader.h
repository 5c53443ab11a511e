#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// Opens and reads a file, a pipe or a terminal on a thread of its own, so
// that nothing of it waits on the GUI thread: not the open of a pipe that
// has no writer yet, not a writer that sends a few bytes now and then, not
// a slow disk. Each piece is handed to the GUI thread by a queued signal,
// and the one after it only once allow_next_piece() says the piece before
// was dealt with: however fast the source, the reader holds one piece ahead
// at most. stop() ends an open or a read that waits at once.
class FileReader : public QObject
{
    Q_OBJECT

public:
    enum class Ending {
        end_of_file,
        failed,      // the open or a read failed; the failure text says why
        without_end, // a device that never ends, refused before any read
        too_large,   // over the bound: a file with a size is refused before
                     // any read, anything else after the bound's last piece
    };

    static constexpr qint64 largest_piece_bytes = 1024 * 1024;

    explicit FileReader(QObject *parent = nullptr);
    // Stops a read under way and joins its thread.
    ~FileReader() override;

    // Stops a read under way, then opens `path` on a new thread and reads at
    // most `largest_bytes` of it; the first piece is handed on at once.
    void start(const QString &path, qint64 largest_bytes);
    // The piece handed on last was dealt with: the next may come.
    void allow_next_piece();
    // Ends the read at once and joins its thread: every wait of the thread
    // (the open of a pipe, a read, the wait for allow_next_piece) wakes up
    // for it. Nothing more of that read is emitted.
    void stop();
    // From start() until ended() or stop().
    bool is_running() const { return running; }

signals:
    // The file is open: its size when it has one (a regular file, a disk),
    // else -1 (a pipe, a terminal). Before the first piece.
    void opened(qint64 size);
    // The next piece, in file order; never empty.
    void piece_read(const QByteArray &piece);
    // The read is over, after its last piece; `failure` says why, in the
    // system's words, for Ending::failed.
    void ended(FileReader::Ending ending, const QString &failure);

    // From the reading thread to the GUI thread only (queued); `read_number`
    // tells a stopped read's late signals from the current one's.
    void thread_opened(quint64 read_number, qint64 size);
    void thread_piece_read(quint64 read_number, const QByteArray &piece);
    void thread_ended(quint64 read_number, int ending, const QString &failure);

private:
    // The reading thread's whole life.
    void read_file(quint64 read_number, const QString &path, qint64 largest_bytes);
    // Reading thread: waits until allow_next_piece(); false once stopped.
    bool wait_for_permission();
    bool is_current(quint64 read_number) const { return running && read_number == current_read; }
    void join_thread();

    std::thread thread;
    // GUI thread only.
    bool running = false;
    quint64 current_read = 0;

    // Shared with the reading thread.
    std::atomic<bool> stopping{false};
    std::mutex permission_mutex;
    std::condition_variable permission_changed;
    int pieces_allowed = 0;
#ifdef Q_OS_UNIX
    // Written to by stop(), so a poll() of the reading thread wakes up.
    int wake_pipe[2] = {-1, -1};
#endif
};
