#pragma once

#include "links/wakeable_descriptor.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// An IPv4 TCP client socket on POSIX sockets. send and close may be called on
// one thread while receive pends on another; close ends that receive, a send
// and a connect still in progress (its name lookup included) at once.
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
    // Once close() has been called it fails.
    bool connect_to(const QString &host, qint64 port, std::optional<double> timeout, QString *error);
    bool is_open() const;

    // One receive of at most 1024 bytes.
    ReceiveResult receive(QByteArray *chunk, QString *error);

    // Sends all bytes, waiting for room as long as the time-out allows
    // between two pieces the peer takes. Returns the count of bytes sent: all
    // of them, fewer when the time-out ran out, the connection broke or
    // close() ended the send (then *error tells why), or -1 when not one
    // byte went out. progress gets the count sent so far after each piece.
    qint64 send(const QByteArray &data, QString *error, const std::function<void(qint64 sent)> &progress = {});

    void close();

    struct NameLookup;

private:
    bool resolve(const QString &host, std::vector<unsigned int> *addresses, QString *error);

    WakeableDescriptor descriptor_;
    int timeout_ms_ = -1;
    // A lookup in progress, so that close() can abandon it.
    std::mutex lookup_mutex_;
    std::shared_ptr<NameLookup> lookup_;
    bool closed_ = false;
};
