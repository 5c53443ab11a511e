/*
 * Runs an IPv4 TCP link whose waits another thread can cut short. connect_address() tries a single
 * address and leaves the socket attached when the connection stands; receive() and send() then
 * hold it through a Use and wait in the WakeableDescriptor, so close() ends them at once. The
 * socket is non-blocking throughout, and the time limits are kept by wait() together with
 * steady-clock deadlines.
 */
#include "links/tcp_socket.h"
#include "text/deadline.h"
#include "links/system_error.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

#ifndef MSG_NOSIGNAL
// As 0 the flag changes nothing in send(). Where SO_NOSIGPIPE exists, connect_address() sets it so
// that writing to a broken connection raises no SIGPIPE.
constexpr int MSG_NOSIGNAL = 0;
#endif

// One connect attempt on a descriptor held by the caller, bounded by
// timeout_ms (-1: no limit); 0 or an errno. close() ends the wait.
int connect_one(WakeableDescriptor &descriptor, int fd, const sockaddr_in &address, int timeout_ms)
{
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return 0;
    // An interrupted connect carries on in the background, so EINTR is waited out like
    // EINPROGRESS; calling connect() again would report an attempt already under way.
    if (errno != EINPROGRESS && errno != EINTR)
        return errno;
    switch (descriptor.wait(fd, true, timeout_ms)) {
    case WakeableDescriptor::Wait::timed_out:
        return ETIMEDOUT;
    case WakeableDescriptor::Wait::closed:
        return ECANCELED;
    case WakeableDescriptor::Wait::ready:
    case WakeableDescriptor::Wait::failed:
        break; // SO_ERROR tells which
    }
    // A socket becomes writable when the attempt ends, whether well or badly. A refused connection
    // also arrives here as ready, and SO_ERROR then holds ECONNREFUSED, while 0 means connected.
    int result = 0;
    socklen_t length = sizeof result;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) != 0)
        return errno;
    return result;
}

} // namespace

TcpSocket::TcpSocket() = default;

TcpSocket::~TcpSocket()
{
    close();
}

// failed lets the caller go on to another address; stop means no socket could be had or close()
// has come. A stop with *failure at 0 has its text in error already, from attach().
TcpSocket::Attempt TcpSocket::connect_address(const sockaddr_in &address, int left_ms, int *failure,
                                              std::string *error)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *failure = errno;
        return Attempt::stop;
    }
    // Attached before connecting, so that close() can end the wait.
    if (!socket_descriptor.attach(fd, error)) {
        *failure = 0;
        return Attempt::stop;
    }
    {
        // The scope ends this Use before release() below, which lets the descriptor go only once
        // the last user has left.
        WakeableDescriptor::Use use(socket_descriptor);
        *failure = use.fd() < 0 ? ECANCELED : connect_one(socket_descriptor, use.fd(), address, left_ms);
    }
    if (*failure != 0) {
        // release() and not close(), which would refuse the attach for the next address.
        socket_descriptor.release();
        return *failure == ECANCELED ? Attempt::stop : Attempt::failed;
    }
#ifdef SO_NOSIGPIPE
    WakeableDescriptor::Use use(socket_descriptor);
    const int on = 1;
    if (use.fd() >= 0)
        ::setsockopt(use.fd(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return Attempt::connected;
}

bool TcpSocket::is_open() const
{
    return socket_descriptor.is_open();
}

// Hands out what one recv() brings, at most 1024 bytes, with no regard to message limits. A
// negative io_timeout_ms waits without limit, and received_ns is written only along with data.
TcpSocket::ReceiveResult TcpSocket::receive(std::string *chunk, std::string *error, std::int64_t *received_ns)
{
    chunk->clear();
    // The caller is done with what the last call handed out.
    held_since.store(nothing_held_ns);
    WakeableDescriptor::Use use(socket_descriptor);
    if (use.fd() < 0)
        return ReceiveResult::closed;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(io_timeout_ms, 0));
    char buffer[1024];
    for (;;) {
        int wait_ms = -1;
        if (io_timeout_ms >= 0) {
            wait_ms = milliseconds_until(deadline);
            if (wait_ms == 0)
                return ReceiveResult::timed_out;
        }
        short revents = 0;
        switch (socket_descriptor.wait(use.fd(), false, wait_ms, &revents)) {
        case WakeableDescriptor::Wait::ready:
            break;
        case WakeableDescriptor::Wait::timed_out:
            continue;
        case WakeableDescriptor::Wait::closed:
            return ReceiveResult::closed;
        case WakeableDescriptor::Wait::failed:
            break; // recv tells what happened
        }
        // Marked before the receive, so that whoever sees nothing held knows
        // any byte still to come is received after that.
        held_since.store(steady_clock_ns());
        const ssize_t n = ::recv(use.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            if (received_ns)
                *received_ns = steady_clock_ns();
            chunk->assign(buffer, size_t(n));
            // held_since stays set here: the bytes count as held until the caller comes back for
            // more.
            return ReceiveResult::data;
        }
        held_since.store(nothing_held_ns);
        if (n == 0)
            return ReceiveResult::peer_closed;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            // Nothing is left to read, yet poll reports the connection broken. Waiting again would
            // return at once each time and spin, so the receive ends here.
            if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
                set_error(error, system_text(revents & POLLNVAL ? EBADF : ECONNRESET));
                return ReceiveResult::failed;
            }
            continue;
        }
        set_error(error, system_text(errno));
        return ReceiveResult::failed;
    }
}

// Returns how many bytes the system took, which may be fewer than asked, with error set. Empty
// data gives 0.
std::int64_t TcpSocket::send(std::string_view data, std::string *error, const std::function<void(std::int64_t)> &progress)
{
    WakeableDescriptor::Use use(socket_descriptor);
    if (use.fd() < 0) {
        set_error(error, system_text(EBADF));
        return -1;
    }
    // If 300 of 1000 bytes went out before a failure the result is 300; if none did, it is -1.
    const auto result = [](std::int64_t sent) { return sent > 0 ? sent : std::int64_t(-1); };
    // The time-out runs from the last piece the peer took.
    const auto time_out_from = [this](Clock::time_point start) {
        // max() stands for no limit and is never added to, as that would overflow.
        return io_timeout_ms < 0 ? Clock::time_point::max() : start + std::chrono::milliseconds(io_timeout_ms);
    };
    auto deadline = time_out_from(Clock::now());
    std::int64_t sent = 0;
    bool hung_up = false;
    while (size_t(sent) < data.size()) {
        const ssize_t n = ::send(use.fd(), data.data() + sent, data.size() - size_t(sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
            deadline = time_out_from(Clock::now());
            if (progress)
                progress(sent);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !hung_up) {
            // Waits in short steps, telling the progress at each: a peer that
            // takes nothing for now still shows how far the send got.
            constexpr int progress_interval_ms = 100;
            int wait_ms = progress_interval_ms;
            // With 40 ms left it waits 40, with 5000 left it waits 100.
            if (deadline != Clock::time_point::max())
                wait_ms = std::min(milliseconds_until(deadline), progress_interval_ms);
            if (wait_ms <= 0) {
                set_error(error, system_text(ETIMEDOUT));
                return result(sent);
            }
            switch (socket_descriptor.wait(use.fd(), true, wait_ms)) {
            case WakeableDescriptor::Wait::ready:
                continue;
            case WakeableDescriptor::Wait::timed_out:
                if (progress)
                    progress(sent);
                continue;
            case WakeableDescriptor::Wait::closed:
                set_error(error, system_text(EBADF));
                return result(sent);
            case WakeableDescriptor::Wait::failed:
                // After this another EAGAIN is no longer waited on, since the wait would fail at
                // once again and the loop would spin; it falls through to the error below.
                hung_up = true; // the next send says what broke
                continue;
            }
        }
        // A return of 0, or EAGAIN after a hang-up, names no cause, so ECONNRESET stands in for
        // it.
        set_error(error, system_text(n < 0 && errno != EAGAIN && errno != EWOULDBLOCK ? errno : ECONNRESET));
        return result(sent);
    }
    return sent;
}

// Reaches an opening at whatever stage it is: a running lookup ends, a waiting connect wakes, and
// a socket created after this is refused by attach().
void TcpSocket::close()
{
    lookup.abandon();
    socket_descriptor.close();
}
