/*
 * Runs a child program over a local socket pair and passes its bytes to and from the rest of the
 * application. start_bridged makes the pair, sets two notifiers on own_end and starts the program,
 * while setupChildProcess puts child_end in place of the child's stdin and stdout. Input goes
 * through a queue that write_waiting empties as the socket takes it; output leaves through
 * output_read unless it is held. close_bridge drops notifiers and descriptors, both before a new
 * start and at destruction.
 */
#include "session/transfer_process.h"

#include "journal/output_file.h"

#include <QSocketNotifier>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// Small buffers: the program finds the link's pace within a few kilobytes.
constexpr int socket_buffer_bytes = 4096;
constexpr int read_piece_bytes = 16384;

} // namespace

TransferProcess::TransferProcess(QObject *parent) : QProcess(parent)
{
    // Its input and output are the socket's; QProcess keeps only stderr.
    setStandardInputFile(QProcess::nullDevice());
    setStandardOutputFile(QProcess::nullDevice());
}

TransferProcess::~TransferProcess()
{
    close_bridge();
    if (state() != QProcess::NotRunning) {
        kill();
        // A killed program ends at once; this only reaps it.
        waitForFinished(1000);
    }
}

bool TransferProcess::start_bridged(const QString &program, const QStringList &arguments, const QString &folder,
                                    QString *failure)
{
    // A second start must not inherit the first one's descriptors, its hold, or queued bytes meant
    // for the earlier program.
    close_bridge();
    input_waiting.clear();
    output_held = false;
#ifdef Q_OS_UNIX
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        *failure = system_error_text(errno);
        return false;
    }
    own_end = ends[0];
    child_end = ends[1];
    for (const int end : ends) {
        ::setsockopt(end, SOL_SOCKET, SO_SNDBUF, &socket_buffer_bytes, sizeof socket_buffer_bytes);
        ::setsockopt(end, SOL_SOCKET, SO_RCVBUF, &socket_buffer_bytes, sizeof socket_buffer_bytes);
    }
    ::fcntl(own_end, F_SETFL, ::fcntl(own_end, F_GETFL) | O_NONBLOCK);
    readable = new QSocketNotifier(own_end, QSocketNotifier::Read, this);
    connect(readable, &QSocketNotifier::activated, this, &TransferProcess::read_output);
    writable = new QSocketNotifier(own_end, QSocketNotifier::Write, this);
    // A socket with room counts as writable, so this notifier would fire without pause while
    // nothing waits; write_waiting turns it on only for a remainder.
    writable->setEnabled(false);
    connect(writable, &QSocketNotifier::activated, this, &TransferProcess::write_waiting);
    setWorkingDirectory(folder);
    start(program, arguments);
    // The child has its copy (or none, when the start failed).
    ::close(child_end);
    // Were the parent's copy still open, recv on own_end would never report the end of the
    // program's output. The -1 keeps close_bridge from closing a number that may by then belong to
    // another descriptor.
    child_end = -1;
    return true;
#else
    Q_UNUSED(program)
    Q_UNUSED(arguments)
    Q_UNUSED(folder)
    *failure = QStringLiteral("not supported on this system");
    return false;
#endif
}

void TransferProcess::setupChildProcess()
{
#ifdef Q_OS_UNIX
    // Between fork and exec: only async-signal-safe calls. dup2 leaves the
    // copies open across exec, the socket's own descriptors close.
    ::dup2(child_end, STDIN_FILENO);
    ::dup2(child_end, STDOUT_FILENO);
#endif
}

void TransferProcess::write_input(const QByteArray &bytes)
{
    if (own_end < 0)
        return;
    input_waiting += bytes;
    write_waiting();
}

void TransferProcess::write_waiting()
{
#ifdef Q_OS_UNIX
    while (own_end >= 0 && !input_waiting.isEmpty()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE, which by default ends the whole process.
        const ssize_t written = ::send(own_end, input_waiting.constData(), size_t(input_waiting.size()),
                                       MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (written <= 0) {
            // The program has gone; its end tells the rest.
            input_waiting.clear();
            break;
        }
        // A send may take only part: of 10000 bytes waiting with 4096 taken, 5904 stay for the
        // next round.
        input_waiting.remove(0, int(written));
    }
    if (writable)
        writable->setEnabled(own_end >= 0 && !input_waiting.isEmpty());
#endif
}

void TransferProcess::hold_output(bool held)
{
    output_held = held;
    if (readable)
        readable->setEnabled(own_end >= 0 && !held);
}

void TransferProcess::read_output()
{
#ifdef Q_OS_UNIX
    char piece[read_piece_bytes];
    // A receiver of output_read may call hold_output during the emit, so the hold is tested before
    // each piece and the rest stays in the socket.
    while (own_end >= 0 && !output_held) {
        const ssize_t got = ::recv(own_end, piece, sizeof piece, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got > 0) {
            emit output_read(QByteArray(piece, int(got)));
            continue;
        }
        // A socket at its end stays readable, so the notifier would otherwise fire again and
        // again.
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            // The program closed its output: nothing more will come.
            if (readable)
                readable->setEnabled(false);
        }
        return;
    }
#endif
}

void TransferProcess::drain_output()
{
    output_held = false;
    read_output();
}

void TransferProcess::close_bridge()
{
    // The notifiers go before the descriptors they watch are closed; the null pointers are what
    // the other methods test.
    delete readable;
    readable = nullptr;
    delete writable;
    writable = nullptr;
#ifdef Q_OS_UNIX
    if (own_end >= 0)
        ::close(own_end);
    if (child_end >= 0)
        ::close(child_end);
#endif
    own_end = child_end = -1;
}
