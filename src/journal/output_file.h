#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <limits>

#ifndef Q_OS_UNIX
#include <QFile>
#endif

class QFileDevice;

// strerror's words for `error`.
QString system_error_text(int error);

// Why a write to `file` failed, in the system's words. A short write (a
// full disk, a file-size limit) leaves Qt's own text unset, "Unknown error";
// then `error_number`, errno taken right after the write, tells why.
QString write_failure_text(const QFileDevice &file, int error_number);

// A file, a pipe or a device opened for writing without ever waiting for a
// reader: a pipe that nobody reads is refused at once ("no reader"), and a
// write to a pipe or a device that takes nothing waits only until the
// deadline another thread may set. A reader that goes away makes writes fail
// with "Broken pipe" instead of ending the program.
class OutputFile
{
public:
    enum class Opening {
        append,   // creates a missing file, appends to a regular one
        replace,  // creates a missing file, empties a regular one first
        existing, // writes to what is there: never creates nor truncates
    };
    enum class Written {
        all,
        failed,  // failure() tells why
        gave_up, // the deadline came first
    };
    using Clock = std::chrono::steady_clock;

    OutputFile();
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Returns false, failure() telling why, if it cannot be opened.
    bool open(const QString &path, Opening opening);
    bool is_open() const;
    // Whether it is a regular file, rather than a pipe, a device or a socket.
    bool is_regular() const { return regular; }
    // Whether `path` still names the file open here, rather than nothing (it
    // was removed or renamed) or another file (it was replaced). A stat of
    // the path, which may wait on a slow disk: not for the GUI thread. True
    // where the system cannot tell.
    bool is_at(const QString &path) const;
    // Why the open or the last write failed, in the system's words.
    QString failure() const { return failure_text; }

    // Writes all `size` bytes; `written` tells how many went before a failure
    // or the deadline.
    Written write_all(const char *data, qint64 size, qint64 &written);
    // From any thread: a write that waits ends at `deadline`, and writes
    // after it give up before writing.
    void give_up_at(Clock::time_point deadline);
    void close();

private:
    bool past_deadline() const;

#ifdef Q_OS_UNIX
    int wait_until_writable();

    int descriptor = -1;
    // Written to by give_up_at(), so a write that waits sees the deadline.
    int wake_pipe[2] = {-1, -1};
#else
    QFile file;
#endif
    bool regular = false;
    QString failure_text;
    static constexpr Clock::rep no_deadline = std::numeric_limits<Clock::rep>::max();
    std::atomic<Clock::rep> deadline{no_deadline};
};
