#pragma once

#include "links/link_worker.h"
#include "links/tcp_socket.h"

#include <memory>
#include <optional>

class TCPThread : public LinkWorker
{
    Q_OBJECT

public:
    using LinkWorker::LinkWorker;
    // Stops a loop that still runs (quietly: the owner is going away) and
    // waits for it, so the thread never outlives the worker.
    ~TCPThread() override;

    std::unique_ptr<TcpSocket> socket;

    // Without a time-out the socket has none.
    void connect_tcp(const QString &host, qint64 port, std::optional<double> timeout = std::nullopt);
    void disconnect_tcp();
    using LinkWorker::send_data;
    void send_data(const QByteArray &data) override;

protected:
    void run() override;
};
