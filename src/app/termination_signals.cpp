/*
 * Carries a signal from its handler to the event loop as one byte through a socket pair: the
 * handler writes the number, the notifier sees the other end readable, and take_signal emits it as
 * a Qt signal. The pair is file-wide because a handler is given no object. On systems other than
 * Unix the class does nothing.
 */
#include "app/termination_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A handler may only write to a descriptor: the pair's other end wakes the
// event loop.
int signal_pipe[2] = {-1, -1};
constexpr int handled_signals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void note_signal(int signal_number)
{
    // The interrupted code may be about to read errno, which write can change.
    const int saved_errno = errno;
    const unsigned char number = static_cast<unsigned char>(signal_number);
    // This end is non-blocking, so a full socket drops the byte instead of hanging the program
    // inside the handler.
    [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &number, 1);
    errno = saved_errno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    std::signal(SIGXFSZ, SIG_IGN);
    // A pair already open belongs to another object; this one then keeps a null notifier, which
    // makes its destructor leave the handlers and the pair alone.
    if (signal_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0)
        return;
    ::fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
    notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::take_signal);
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : handled_signals)
        ::sigaction(signal_number, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (!notifier)
        return;
    // The handlers go first, so that a signal arriving now cannot write to a closed descriptor.
    for (const int signal_number : handled_signals)
        std::signal(signal_number, SIG_DFL);
    delete notifier;
    ::close(signal_pipe[0]);
    ::close(signal_pipe[1]);
    signal_pipe[0] = signal_pipe[1] = -1;
}

void TerminationSignals::take_signal()
{
    unsigned char number = 0;
    if (::read(signal_pipe[0], &number, 1) == 1)
        emit termination_requested(number);
}

#else

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent) {}
TerminationSignals::~TerminationSignals() = default;
void TerminationSignals::take_signal() {}

#endif

void quit_on_termination_signals(QObject *application)
{
    auto *termination = new TerminationSignals(application);
    QObject::connect(termination, &TerminationSignals::termination_requested, application,
                     [] { QCoreApplication::quit(); });
}
