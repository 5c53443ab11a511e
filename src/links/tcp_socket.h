#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// An IPv4 TCP client socket on POSIX sockets. send and close may be called on
// one thread while receive pends on another.
class TcpSocket
{
public:
    TcpSocket();
    ~TcpSocket();
    TcpSocket(const TcpSocket &) = delete;
    TcpSocket &operator=(const TcpSocket &) = delete;
};
