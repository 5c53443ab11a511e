#pragma once

#include "links/tcp_socket.h"

#include <QString>

#include <string>

// What a TCP link's read loop does after a receive that brought no data: a
// time-out goes on (true); a close of our own ends it; a peer that closed or
// a failure ends it as the link's loss, told through `lose` while the link
// still runs. Once the connection is gone every receive returns at once: the
// loop must end rather than spin.
template <typename Lose>
bool reading_goes_on(TcpSocket::ReceiveResult result, const std::string &error, bool running, Lose lose)
{
    switch (result) {
    case TcpSocket::ReceiveResult::data:
    case TcpSocket::ReceiveResult::timed_out:
        return true;
    case TcpSocket::ReceiveResult::closed:
        return false;
    case TcpSocket::ReceiveResult::peer_closed:
        if (running)
            lose(QStringLiteral("Connection closed by the server"));
        return false;
    case TcpSocket::ReceiveResult::failed:
        if (running)
            lose(QStringLiteral("Connection lost: ") + QString::fromStdString(error));
        return false;
    }
    return false;
}
