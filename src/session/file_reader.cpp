#include "session/file_reader.h"

#include "journal/output_file.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <system_error>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// What the reading thread reads, one half per platform.
class Source
{
public:
    static constexpr qint64 nothing_yet = -1; // a pipe or a terminal has nothing now
    static constexpr qint64 read_failed = -2;

    Source() = default;
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;
    ~Source();

    bool open(const QString &path);
    // A device that may never end and has no size to check first.
    bool is_endless() const { return endless; }
    // The size of a regular file or a disk; -1 for a pipe or a terminal.
    qint64 size() const { return known_size; }
    // At most `count` bytes into `data`: how many came, 0 at the end,
    // nothing_yet or read_failed.
    qint64 read(char *data, qint64 count);
    // Until read() has something to tell, or `wake` is readable; false then.
    bool wait_until_readable(int wake);
    // Why the open or a read failed, in the system's words.
    QString failure() const { return failure_text; }

private:
#ifdef Q_OS_UNIX
    int descriptor = -1;
#else
    QFile file;
#endif
    bool endless = false;
    qint64 known_size = -1;
    QString failure_text;
};

#ifdef Q_OS_UNIX

Source::~Source()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

bool Source::open(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: a pipe opens at once, without waiting for its writer (the
    // reads wait for it in a poll that stop() wakes), a terminal without
    // waiting for its carrier.
    do {
        descriptor = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    struct stat node {};
    if (descriptor < 0 || ::fstat(descriptor, &node) != 0) {
        failure_text = system_error_text(errno);
        return false;
    }
    if (S_ISREG(node.st_mode)) {
        known_size = node.st_size;
    } else if (S_ISBLK(node.st_mode)) {
        const off_t end = ::lseek(descriptor, 0, SEEK_END);
        if (end >= 0 && ::lseek(descriptor, 0, SEEK_SET) == 0)
            known_size = end;
    } else if (S_ISCHR(node.st_mode)) {
        // A pipe ends when its last writer closes it, and a terminal at its
        // end-of-file character or its hang-up. Any other character device
        // (/dev/zero, /dev/urandom) may never end and has no size to check
        // first: it is refused rather than sent up to the bound.
        endless = ::isatty(descriptor) == 0;
    }
    return true;
}

qint64 Source::read(char *data, qint64 count)
{
    for (;;) {
        const ssize_t got = ::read(descriptor, data, size_t(count));
        if (got >= 0)
            return got;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return nothing_yet;
        failure_text = system_error_text(errno);
        return read_failed;
    }
}

bool Source::wait_until_readable(int wake)
{
    // A pipe opened without a writer reads as ended until a writer comes;
    // poll() tells the end only once a writer has been and gone.
    pollfd waits[2] = {{descriptor, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(waits, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || waits[1].revents != 0)
            return ready >= 0;
        if (waits[0].revents != 0)
            return true;
    }
}

#else

Source::~Source() = default;

bool Source::open(const QString &path)
{
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        failure_text = file.errorString();
        return false;
    }
    if (!file.isSequential())
        known_size = file.size();
    return true;
}

qint64 Source::read(char *data, qint64 count)
{
    // A read here may wait for a pipe's writer; stop() is seen after it.
    const qint64 got = file.read(data, count);
    if (got < 0)
        failure_text = file.errorString();
    return got < 0 ? read_failed : got;
}

bool Source::wait_until_readable(int)
{
    return true;
}

#endif

} // namespace

FileReader::FileReader(QObject *parent) : QObject(parent)
{
    // Queued: the GUI thread learns everything in the order it happened.
    connect(this, &FileReader::thread_opened, this, [this](quint64 read_number, qint64 size) {
        if (is_current(read_number))
            emit opened(size);
    }, Qt::QueuedConnection);
    connect(this, &FileReader::thread_piece_read, this, [this](quint64 read_number, const QByteArray &piece) {
        if (is_current(read_number))
            emit piece_read(piece);
    }, Qt::QueuedConnection);
    connect(this, &FileReader::thread_ended, this, [this](quint64 read_number, int ending, const QString &failure) {
        if (!is_current(read_number))
            return;
        // The ending is the thread's last act.
        join_thread();
        running = false;
        emit ended(Ending(ending), failure);
    }, Qt::QueuedConnection);
#ifdef Q_OS_UNIX
    // Made once, so stop() may wake any read.
    if (::pipe(wake_pipe) != 0) {
        wake_pipe[0] = wake_pipe[1] = -1;
        return;
    }
    for (const int end : wake_pipe) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
#endif
}

FileReader::~FileReader()
{
    stop();
#ifdef Q_OS_UNIX
    for (const int end : wake_pipe) {
        if (end >= 0)
            ::close(end);
    }
#endif
}

void FileReader::start(const QString &path, qint64 largest_bytes)
{
    stop();
    stopping = false;
    {
        std::lock_guard<std::mutex> lock(permission_mutex);
        pieces_allowed = 1;
    }
#ifdef Q_OS_UNIX
    // A wake-up left by the last stop() would only end a poll early.
    char drained[64];
    while (wake_pipe[0] >= 0 && ::read(wake_pipe[0], drained, sizeof drained) > 0) {
    }
    if (wake_pipe[0] < 0) {
        emit ended(Ending::failed, system_error_text(EMFILE));
        return;
    }
#endif
    const quint64 read_number = ++current_read;
    try {
        thread = std::thread([this, read_number, path, largest_bytes] { read_file(read_number, path, largest_bytes); });
    } catch (const std::system_error &error) {
        emit ended(Ending::failed, system_error_text(error.code().value()));
        return;
    }
    running = true;
}

void FileReader::allow_next_piece()
{
    {
        std::lock_guard<std::mutex> lock(permission_mutex);
        ++pieces_allowed;
    }
    permission_changed.notify_one();
}

void FileReader::stop()
{
    running = false;
    if (!thread.joinable())
        return;
    {
        // Under the lock, so the wait for permission cannot miss it.
        std::lock_guard<std::mutex> lock(permission_mutex);
        stopping = true;
    }
    permission_changed.notify_one();
#ifdef Q_OS_UNIX
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_pipe[1], &wake, 1);
#endif
    join_thread();
}

void FileReader::join_thread()
{
    if (thread.joinable())
        thread.join();
}

bool FileReader::wait_for_permission()
{
    std::unique_lock<std::mutex> lock(permission_mutex);
    permission_changed.wait(lock, [this] { return stopping.load() || pieces_allowed > 0; });
    if (stopping)
        return false;
    --pieces_allowed;
    return true;
}

void FileReader::read_file(quint64 read_number, const QString &path, qint64 largest_bytes)
{
    const auto end = [this, read_number](Ending ending, const QString &failure = QString()) {
        emit thread_ended(read_number, int(ending), failure);
    };
#ifdef Q_OS_UNIX
    const int wake = wake_pipe[0];
#else
    const int wake = -1;
#endif
    Source source;
    if (!source.open(path)) {
        end(Ending::failed, source.failure());
        return;
    }
    if (source.is_endless()) {
        end(Ending::without_end);
        return;
    }
    if (source.size() > largest_bytes) {
        end(Ending::too_large);
        return;
    }
    emit thread_opened(read_number, source.size());

    qint64 total = 0;
    for (;;) {
        // One byte over the bound tells that there is more than it allows.
        const qint64 wanted = std::min(largest_piece_bytes, largest_bytes + 1 - total);
        QByteArray piece(int(wanted), Qt::Uninitialized);
        qint64 filled = 0;
        bool at_end = false;
        bool failed = false;
        // Only a piece's first byte is waited for: what comes after it is
        // handed on at the writer's pace, as soon as the pipe has no more.
        if (!source.wait_until_readable(wake))
            return;
        while (filled < wanted && !stopping) {
            const qint64 got = source.read(piece.data() + filled, wanted - filled);
            if (got > 0) {
                filled += got;
            } else if (got == 0) {
                at_end = true;
                break;
            } else if (got == Source::nothing_yet) {
                if (filled > 0)
                    break;
                if (!source.wait_until_readable(wake))
                    return;
            } else {
                failed = true;
                break;
            }
        }
        if (stopping)
            return;
        const bool over = total + filled > largest_bytes;
        if (over)
            filled = largest_bytes - total;
        if (filled > 0) {
            piece.resize(int(filled));
            // A writer's few bytes do not hold on to a whole megabyte.
            if (piece.capacity() > 2 * filled)
                piece.squeeze();
            if (!wait_for_permission())
                return;
            emit thread_piece_read(read_number, piece);
            total += filled;
        }
        if (over || failed || at_end) {
            end(over ? Ending::too_large : failed ? Ending::failed : Ending::end_of_file, source.failure());
            return;
        }
    }
}
