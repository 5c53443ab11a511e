#include "links/tcp_socket.h"
#include "links/system_error.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

#ifndef MSG_NOSIGNAL
constexpr int MSG_NOSIGNAL = 0;
#endif

// One connect attempt bounded by timeout_ms (-1: no limit); 0 or an errno.
int connect_one(int fd, const sockaddr_in &address, int timeout_ms)
{
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return 0;
    if (errno != EINPROGRESS && errno != EINTR)
        return errno;
    pollfd pfd{fd, POLLOUT, 0};
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
        int wait_ms = -1;
        if (timeout_ms >= 0) {
            wait_ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (wait_ms <= 0)
                return ETIMEDOUT;
        }
        const int n = ::poll(&pfd, 1, wait_ms);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ETIMEDOUT;
        int result = 0;
        socklen_t length = sizeof result;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) != 0)
            return errno;
        return result;
    }
}

} // namespace

TcpSocket::TcpSocket() = default;

TcpSocket::~TcpSocket()
{
    close();
}

bool TcpSocket::connect_to(const QString &host, qint64 port, std::optional<double> timeout, QString *error)
{
    if (is_open()) {
        set_error(error, system_text(EISCONN));
        return false;
    }
    if (timeout && (!std::isfinite(*timeout) || *timeout < 0)) {
        set_error(error, QStringLiteral("Invalid time-out: %1").arg(*timeout));
        return false;
    }
    if (port < 0 || port > 65535) {
        set_error(error, QStringLiteral("Invalid port: %1").arg(port));
        return false;
    }
    // Whole milliseconds, at least one, at most a day: 0 and none both mean
    // no limit, as they do for the system's socket time-outs.
    timeout_ms_ = -1;
    if (timeout && *timeout > 0)
        timeout_ms_ = int(std::clamp(std::ceil(*timeout * 1000.0), 1.0, 24.0 * 3600 * 1000));

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const QByteArray name = host.toUtf8();
    const int resolved = ::getaddrinfo(name.constData(), nullptr, &hints, &found);
    if (resolved != 0) {
        set_error(error, resolved == EAI_SYSTEM ? system_text(errno) : QString::fromLocal8Bit(::gai_strerror(resolved)));
        return false;
    }

    // Every address of the name in turn, all within the one time-out.
    const auto start = Clock::now();
    int last_error = EADDRNOTAVAIL;
    int fd = -1;
    for (addrinfo *entry = found; entry; entry = entry->ai_next) {
        sockaddr_in address{};
        std::memcpy(&address, entry->ai_addr, std::min<size_t>(sizeof address, entry->ai_addrlen));
        address.sin_port = htons(quint16(port));
        int left_ms = -1;
        if (timeout_ms_ >= 0) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            left_ms = int(timeout_ms_ - spent);
            if (left_ms <= 0) {
                last_error = ETIMEDOUT;
                break;
            }
        }
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) {
            last_error = errno;
            break;
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        last_error = connect_one(fd, address, left_ms);
        if (last_error == 0)
            break;
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        set_error(error, system_text(last_error));
        return false;
    }
    // Receives wait in poll() and never block; sends block up to the time-out.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (timeout_ms_ > 0) {
        timeval limit{};
        limit.tv_sec = timeout_ms_ / 1000;
        limit.tv_usec = (timeout_ms_ % 1000) * 1000;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
#ifdef SO_NOSIGPIPE
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return descriptor_.attach(fd, error);
}

bool TcpSocket::is_open() const
{
    return descriptor_.is_open();
}

TcpSocket::ReceiveResult TcpSocket::receive(QByteArray *chunk, QString *error)
{
    chunk->clear();
    WakeableDescriptor::Use use(descriptor_);
    if (use.fd() < 0)
        return ReceiveResult::closed;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms_, 0));
    char buffer[1024];
    for (;;) {
        int wait_ms = -1;
        if (timeout_ms_ >= 0) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero())
                return ReceiveResult::timed_out;
            wait_ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(left + std::chrono::microseconds(999)).count());
        }
        short revents = 0;
        switch (descriptor_.wait(use.fd(), false, wait_ms, &revents)) {
        case WakeableDescriptor::Wait::ready:
            break;
        case WakeableDescriptor::Wait::timed_out:
            continue;
        case WakeableDescriptor::Wait::closed:
            return ReceiveResult::closed;
        case WakeableDescriptor::Wait::failed:
            break; // recv tells what happened
        }
        const ssize_t n = ::recv(use.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            *chunk = QByteArray(buffer, int(n));
            return ReceiveResult::data;
        }
        if (n == 0)
            return ReceiveResult::peer_closed;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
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

qint64 TcpSocket::send(const QByteArray &data, QString *error)
{
    WakeableDescriptor::Use use(descriptor_);
    if (use.fd() < 0) {
        set_error(error, system_text(EBADF));
        return -1;
    }
    // The socket blocks for sending, bounded by SO_SNDTIMEO: the one call
    // takes everything unless the time-out runs out first.
    for (;;) {
        const ssize_t n = ::send(use.fd(), data.constData(), size_t(data.size()), MSG_NOSIGNAL);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        set_error(error, system_text(errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno));
        return -1;
    }
}

void TcpSocket::close()
{
    descriptor_.close();
}
