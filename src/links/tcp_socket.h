#pragma once

#include "links/wakeable_descriptor.h"

#include <QByteArray>
#include <QString>
#include <optional>

// An IPv4 TCP client socket on POSIX sockets. send and close may be called on
// one thread while receive pends on another; close ends that receive at once.
class TcpSocket
{
public:
    enum class ReceiveResult {
        data,        // 1 to 1024 bytes
        timed_out,   // nothing arrived within the time-out
        closed,      // close() ended the receive
        peer_closed, // the other side closed the connection
        failed,      // the connection broke (reset, unreachable, ...)
    };

    TcpSocket();
    ~TcpSocket();
    TcpSocket(const TcpSocket &) = delete;
    TcpSocket &operator=(const TcpSocket &) = delete;

    // Host name or dotted IPv4 address. The time-out in seconds bounds the
    // connect and every later receive and send; none, or 0, means no limit.
    bool connect_to(const QString &host, qint64 port, std::optional<double> timeout, QString *error);
    bool is_open() const;

    // One receive of at most 1024 bytes.
    ReceiveResult receive(QByteArray *chunk, QString *error);

    // One send call; returns the count of bytes the system took, or -1.
    qint64 send(const QByteArray &data, QString *error);

    void close();

private:
    WakeableDescriptor descriptor_;
    int timeout_ms_ = -1;
};
