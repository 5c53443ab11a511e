#pragma once

// Targets that are not the regular files a user means, for the capture and
// the saves: pipes, private device nodes and a lowered file-size limit.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

inline bool make_fifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// A character device of the test's own in its temporary folder, with the
// numbers of a harmless one: 1:3 writes nowhere as /dev/null does, 1:7 is
// always full as /dev/full is. False where it cannot be made (not root) or
// not opened (a file system mounted without devices).
inline bool make_private_device(const QString &path, unsigned minor)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mknod(name.constData(), S_IFCHR | 0600, makedev(1, minor)) != 0)
        return false;
    const int descriptor = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
}

// The kind of node at `path` (S_IFREG, S_IFIFO, S_IFCHR, ...), 0 if none.
inline mode_t node_kind(const QString &path)
{
    struct stat node {};
    return ::lstat(QFile::encodeName(path).constData(), &node) == 0 ? (node.st_mode & S_IFMT) : 0;
}

// Lowers the file-size limit of the whole process while it lives. SIGXFSZ is
// ignored first, as the program does, so that crossing the limit is a write
// that fails with EFBIG rather than the end of the process.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        if (::getrlimit(RLIMIT_FSIZE, &previous) != 0)
            return;
        rlimit lowered = previous;
        lowered.rlim_cur = bytes;
        lowered_ok = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        if (lowered_ok)
            ::setrlimit(RLIMIT_FSIZE, &previous);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool is_lowered() const { return lowered_ok; }

private:
    rlimit previous {};
    bool lowered_ok = false;
};

// The reading end of a FIFO, opened without waiting for a writer. It reads
// nothing until start_reading(), as a reader that stopped reading.
class FifoReader
{
public:
    explicit FifoReader(const QString &path)
        : descriptor(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~FifoReader()
    {
        if (reading.joinable())
            reading.join();
        close();
    }
    FifoReader(const FifoReader &) = delete;
    FifoReader &operator=(const FifoReader &) = delete;
    bool is_open() const { return descriptor >= 0; }

    // Reads on a thread of its own until the writer closes its end, or
    // nothing comes for 30 s.
    void start_reading()
    {
        if (reading.joinable() || descriptor < 0)
            return;
        reading = std::thread([this] {
            pollfd waiting{descriptor, POLLIN, 0};
            char buffer[65536];
            while (::poll(&waiting, 1, 30000) == 1) {
                const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    break;
                if (n > 0) {
                    bytes.append(buffer, int(n));
                    received += n;
                }
            }
        });
    }
    // How many bytes were read so far, from any thread.
    qint64 received_bytes() const { return received; }
    // Everything read, once the writer has closed its end.
    QByteArray read_all()
    {
        start_reading();
        if (reading.joinable())
            reading.join();
        return bytes;
    }
    // As a reader that goes away: the writer's next write fails. Before
    // start_reading() only.
    void close()
    {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = -1;
    }

private:
    int descriptor;
    QByteArray bytes;
    std::atomic<qint64> received{0};
    std::thread reading;
};
