#pragma once

// Real peers for link tests and benchmarks: a pseudo-terminal that plays a
// serial device, and a loopback TCP server that plays a network device.

#include "links/serial_settings.h"
#include "links/tcp_settings.h"

#include <QByteArray>
#include <QString>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

// What the tests open a pseudo-terminal or a loopback server with: 8 data
// bits, 1 stop bit, no parity unless a test says otherwise.
inline SerialSettings serial_settings_for(const QString &path, std::int64_t baud_rate = 115200, double timeout = 0.1)
{
    return SerialSettings{path.toStdString(), baud_rate, 8, 1, 'N', timeout};
}

inline TcpSettings loopback_tcp(quint16 port, std::optional<double> timeout = std::nullopt)
{
    return TcpSettings{"127.0.0.1", port, timeout};
}

// The program opens `slave_path` as its serial port; the test writes to and
// closes `master` as the device would.
class PseudoTerminal
{
public:
    PseudoTerminal()
    {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0)
            slave_path = QString::fromLocal8Bit(name);
    }
    ~PseudoTerminal()
    {
        close_master();
        release_slave();
    }
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    // Blocks until the program has room for all bytes; false on failure.
    bool write_all(const QByteArray &bytes) const
    {
        const char *data = bytes.constData();
        size_t left = size_t(bytes.size());
        while (left > 0) {
            const ssize_t written = ::write(master, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            data += written;
            left -= size_t(written);
        }
        return true;
    }
    // What the program wrote and the device has not read yet, waiting at
    // most timeout_ms for the first byte.
    QByteArray read_available(int timeout_ms = 0) const
    {
        QByteArray bytes;
        pollfd waiting{master, POLLIN, 0};
        if (master < 0 || ::poll(&waiting, 1, timeout_ms) != 1)
            return bytes;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes.append(buffer, int(n));
            if (::poll(&waiting, 1, 0) != 1 || !(waiting.revents & POLLIN))
                break;
        }
        return bytes;
    }
    // What the program wrote, until count bytes have come or nothing more
    // comes for timeout_ms.
    QByteArray read_bytes(int count, int timeout_ms = 5000) const
    {
        QByteArray bytes;
        while (bytes.size() < count) {
            const QByteArray more = read_available(timeout_ms);
            if (more.isEmpty())
                break;
            bytes += more;
        }
        return bytes;
    }
    // Everything the program wrote so far.
    QByteArray received()
    {
        collected += read_available();
        return collected;
    }
    void close_master()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    // The test's own handle on the slave keeps the pair alive while the
    // program opens and closes it; releasing it lets a closed master hang up.
    void release_slave()
    {
        if (slave >= 0)
            ::close(slave);
        slave = -1;
    }

    int master = -1;
    int slave = -1;
    QString slave_path;

private:
    QByteArray collected;
};

// A listening socket on 127.0.0.1 on a free port; -1 on failure.
inline int listen_on_loopback(int backlog, quint16 *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(fd, backlog) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// Listens on 127.0.0.1 on a free port and serves one client at a time.
class LoopbackServer
{
public:
    LoopbackServer() : listener(listen_on_loopback(4, &port)) {}
    ~LoopbackServer()
    {
        close_client();
        if (listener >= 0)
            ::close(listener);
    }
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    // A port on which nothing listens (it was free a moment ago).
    static quint16 closed_port()
    {
        LoopbackServer probe;
        return probe.port;
    }

    bool accept_client(int timeout_ms = 5000)
    {
        if (client >= 0)
            return true;
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, timeout_ms) != 1)
            return false;
        client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        return client >= 0;
    }
    bool send_all(const QByteArray &bytes) const
    {
        const char *data = bytes.constData();
        size_t left = size_t(bytes.size());
        while (left > 0) {
            const ssize_t sent = ::send(client, data, left, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return false;
            data += sent;
            left -= size_t(sent);
        }
        return true;
    }
    // What the program sent, until count bytes have come or nothing more
    // comes for timeout_ms.
    QByteArray receive_bytes(int count, int timeout_ms = 5000) const
    {
        QByteArray bytes;
        char buffer[65536];
        pollfd waiting{client, POLLIN, 0};
        while (bytes.size() < count && ::poll(&waiting, 1, timeout_ms) == 1) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            bytes.append(buffer, int(n));
        }
        return bytes;
    }
    // Everything the program sent so far, without waiting.
    QByteArray received()
    {
        char buffer[65536];
        ssize_t n = 0;
        while (accept_client(0) && (n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            collected.append(buffer, int(n));
        return collected;
    }
    // The peer vanishes without a goodbye: the connection is reset.
    void reset_client()
    {
        if (client < 0)
            return;
        const linger abortive{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        close_client();
    }
    // Everything the program sent until it closed the connection.
    QByteArray receive_until_closed(int timeout_ms = 10000) const
    {
        QByteArray bytes;
        char buffer[65536];
        pollfd waiting{client, POLLIN, 0};
        while (::poll(&waiting, 1, timeout_ms) == 1) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            bytes.append(buffer, int(n));
        }
        return bytes;
    }
    // True once the program has closed its end of the connection.
    bool client_hung_up(int timeout_ms = 0) const
    {
        pollfd waiting{client, POLLIN, 0};
        if (::poll(&waiting, 1, timeout_ms) != 1)
            return false;
        char byte;
        return ::recv(client, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }
    // Ends a send pending on another thread without closing the descriptor
    // under it.
    void shut_down_client() const
    {
        if (client >= 0)
            ::shutdown(client, SHUT_RDWR);
    }
    void close_client()
    {
        if (client >= 0)
            ::close(client);
        client = -1;
    }

    quint16 port = 0;
    int listener = -1;
    int client = -1;

private:
    QByteArray collected;
};

// A listener that never answers a connect: its queue of one is taken by a
// connection of its own, so the kernel keeps a new client waiting in its
// retries, as a host that drops every packet would.
class BlackholeListener
{
public:
    BlackholeListener()
    {
        quint16 bound_port = 0;
        listener = listen_on_loopback(0, &bound_port);
        if (listener < 0)
            return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(bound_port);
        filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (filler >= 0 && ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            port = bound_port;
    }
    ~BlackholeListener()
    {
        if (filler >= 0)
            ::close(filler);
        if (listener >= 0)
            ::close(listener);
    }
    BlackholeListener(const BlackholeListener &) = delete;
    BlackholeListener &operator=(const BlackholeListener &) = delete;

    quint16 port = 0;
    int listener = -1;
    int filler = -1;
};
