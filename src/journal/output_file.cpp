#include "journal/output_file.h"

#include "text/deadline.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A single write hands over at most this much, well within every system's
// ssize_t.
constexpr qint64 largest_write = qint64(1) << 30;

#ifdef Q_OS_UNIX

void set_descriptor_flags(int descriptor, int add, int remove)
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0)
        ::fcntl(descriptor, F_SETFL, (flags | add) & ~remove);
}

// write() to a pipe or socket whose reader went away raises SIGPIPE, which
// would end the program: it is held back on this thread for the call, and
// one that the call raised is taken, leaving only the EPIPE.
ssize_t write_without_broken_pipe_signal(int descriptor, const char *data, size_t size)
{
    sigset_t broken_pipe;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &broken_pipe, &previous);
    const ssize_t result = ::write(descriptor, data, size);
    const int error = errno;
    if (result < 0 && error == EPIPE && !already_pending) {
        sigpending(&pending);
        int taken = 0;
        if (sigismember(&pending, SIGPIPE) == 1)
            sigwait(&broken_pipe, &taken);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return result;
}

#endif

} // namespace

QString system_error_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString write_failure_text(const QFileDevice &file, int error_number)
{
    if (file.error() == QFileDevice::NoError && error_number != 0)
        return system_error_text(error_number);
    return file.errorString();
}

bool OutputFile::past_deadline() const
{
    const Clock::rep until = deadline.load();
    return until != no_deadline && Clock::now() >= Clock::time_point(Clock::duration(until));
}

void OutputFile::give_up_at(Clock::time_point when)
{
    deadline.store(when.time_since_epoch().count());
#ifdef Q_OS_UNIX
    if (wake_pipe[1] >= 0) {
        const char wake = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_pipe[1], &wake, 1);
    }
#endif
}

#ifdef Q_OS_UNIX

OutputFile::OutputFile()
{
    // Made once, so give_up_at() may use it from another thread at any time.
    if (::pipe(wake_pipe) != 0) {
        wake_pipe[0] = wake_pipe[1] = -1;
        return;
    }
    for (const int end : wake_pipe) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        set_descriptor_flags(end, O_NONBLOCK, 0);
    }
}

OutputFile::~OutputFile()
{
    close();
    for (const int end : wake_pipe) {
        if (end >= 0)
            ::close(end);
    }
}

bool OutputFile::open(const QString &path, Opening opening)
{
    close();
    failure_text.clear();
    const QByteArray name = QFile::encodeName(path);
    // Without O_NONBLOCK, opening a pipe waits for a reader and a serial
    // device may wait for its carrier.
    int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (opening != Opening::existing)
        flags |= O_CREAT;
    int opened = -1;
    do {
        opened = ::open(name.constData(), flags, 0666);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        const int error = errno;
        struct stat node {};
        if (error == ENXIO && ::stat(name.constData(), &node) == 0 && S_ISFIFO(node.st_mode))
            failure_text = QStringLiteral("no reader");
        else
            failure_text = system_error_text(error);
        return false;
    }
    struct stat node {};
    if (::fstat(opened, &node) != 0) {
        failure_text = system_error_text(errno);
        ::close(opened);
        return false;
    }
    regular = S_ISREG(node.st_mode);
    // Only a regular file is emptied: a pipe or a device has nothing to cut.
    if (regular && opening == Opening::replace && ::ftruncate(opened, 0) != 0) {
        failure_text = system_error_text(errno);
        ::close(opened);
        return false;
    }
    // A regular file never waits on a reader; a pipe or a device keeps
    // O_NONBLOCK, so a write that would wait is a poll() that can end.
    if (regular)
        set_descriptor_flags(opened, opening == Opening::append ? O_APPEND : 0, O_NONBLOCK);
    descriptor = opened;
    return true;
}

bool OutputFile::is_open() const
{
    return descriptor >= 0;
}

bool OutputFile::is_at(const QString &path) const
{
    struct stat open_node {};
    if (descriptor < 0 || ::fstat(descriptor, &open_node) != 0)
        return true;
    struct stat named {};
    if (::stat(QFile::encodeName(path).constData(), &named) != 0)
        return errno != ENOENT && errno != ENOTDIR;
    return named.st_dev == open_node.st_dev && named.st_ino == open_node.st_ino;
}

void OutputFile::close()
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
    regular = false;
}

OutputFile::Written OutputFile::write_all(const char *data, qint64 size, qint64 &written)
{
    written = 0;
    while (written < size) {
        if (past_deadline())
            return Written::gave_up;
        const size_t part = size_t(std::min(size - written, largest_write));
        const ssize_t result = regular ? ::write(descriptor, data + written, part)
                                       : write_without_broken_pipe_signal(descriptor, data + written, part);
        if (result > 0) {
            written += result;
            continue;
        }
        // A device that takes nothing and says no more is failing.
        const int error = result < 0 ? errno : EIO;
        if (error == EINTR)
            continue;
        if (error != EAGAIN && error != EWOULDBLOCK) {
            failure_text = system_error_text(error);
            return Written::failed;
        }
        const int waited = wait_until_writable();
        if (waited < 0) {
            failure_text = system_error_text(errno);
            return Written::failed;
        }
        if (waited == 0)
            return Written::gave_up;
    }
    return Written::all;
}

// 1 once the descriptor takes data (or has failed, which the next write
// tells), 0 at the deadline, -1 if poll() fails.
int OutputFile::wait_until_writable()
{
    for (;;) {
        const Clock::rep until = deadline.load();
        int timeout_ms = -1;
        if (until != no_deadline) {
            timeout_ms = milliseconds_until(Clock::time_point(Clock::duration(until)));
            if (timeout_ms == 0)
                return 0;
        }
        // Without a wake-up pipe, a deadline set later is seen within this.
        if (wake_pipe[0] < 0 && (timeout_ms < 0 || timeout_ms > 100))
            timeout_ms = 100;
        // The wake-up only tells that a deadline came; once it is known the
        // timeout keeps it, and the pipe, left readable, is not watched.
        pollfd waits[2] = {{descriptor, POLLOUT, 0}, {wake_pipe[0], POLLIN, 0}};
        const nfds_t count = until == no_deadline && wake_pipe[0] >= 0 ? 2 : 1;
        const int ready = ::poll(waits, count, timeout_ms);
        if (ready < 0 && errno != EINTR)
            return -1;
        if (ready > 0 && waits[0].revents != 0)
            return 1;
    }
}

#else

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() = default;

bool OutputFile::open(const QString &path, Opening opening)
{
    close();
    failure_text.clear();
    file.setFileName(path);
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    if (opening == Opening::existing)
        mode |= QIODevice::ExistingOnly;
    const bool exists = file.exists();
    if (opening == Opening::append && (!exists || QFileInfo(path).isFile()))
        mode |= QIODevice::Append;
    if (opening == Opening::replace && (!exists || QFileInfo(path).isFile()))
        mode |= QIODevice::Truncate;
    if (!file.open(mode)) {
        failure_text = file.errorString();
        return false;
    }
    regular = !file.isSequential();
    return true;
}

bool OutputFile::is_open() const
{
    return file.isOpen();
}

// Windows does not let an open file be removed or replaced unless it was
// opened to allow that, which QFile does not do.
bool OutputFile::is_at(const QString &) const
{
    return true;
}

void OutputFile::close()
{
    file.close();
    regular = false;
}

OutputFile::Written OutputFile::write_all(const char *data, qint64 size, qint64 &written)
{
    written = 0;
    while (written < size) {
        if (past_deadline())
            return Written::gave_up;
        errno = 0;
        const qint64 result = file.write(data + written, std::min(size - written, largest_write));
        if (result <= 0) {
            failure_text = write_failure_text(file, errno);
            return Written::failed;
        }
        written += result;
    }
    return Written::all;
}

#endif
