#include "links/tcp_thread.h"

TCPThread::~TCPThread()
{
    running = false;
    wake_publisher();
    if (socket)
        socket->close();
    join_loop();
}

void TCPThread::connect_tcp(const QString &host, qint64 port, std::optional<double> timeout)
{
    if (isRunning())
        return; // a worker serves one link once
    auto opened = std::make_unique<TcpSocket>();
    QString error;
    if (!opened->connect_to(host, port, timeout, &error)) {
        socket.reset();
        emit status_updated(QStringLiteral("Failed to open TCP connection: ") + error);
        return;
    }
    socket = std::move(opened);
    emit status_updated(QStringLiteral("Connected to TCP server"));
    running = true;
    start();
}

void TCPThread::disconnect_tcp()
{
    running = false;
    wake_publisher();
    if (socket) {
        const bool was_open = socket->is_open();
        socket->close();
        if (was_open)
            emit status_updated(QStringLiteral("Disconnected from TCP server"));
    }
}

void TCPThread::send_data(const QByteArray &data)
{
    if (!socket || !socket->is_open())
        return;
    // One send call. With a blocking socket it takes everything unless the
    // time-out ran out first; a shortfall is data that never left, so say so.
    QString error;
    const qint64 sent = socket->send(data, &error);
    if (sent < 0)
        emit status_updated(QStringLiteral("Failed to send data: ") + error);
    else if (sent < data.size())
        emit status_updated(QStringLiteral("Failed to send data: only %1 of %2 bytes were sent").arg(sent).arg(data.size()));
}

void TCPThread::run()
{
    while (running && socket) {
        QByteArray chunk;
        QString error;
        switch (socket->receive(&chunk, &error)) {
        case TcpSocket::ReceiveResult::data:
            publish_chunk(chunk);
            break;
        case TcpSocket::ReceiveResult::timed_out:
            break;
        case TcpSocket::ReceiveResult::closed:
            return;
        // Once the connection is gone every receive returns at once: end
        // here rather than spin.
        case TcpSocket::ReceiveResult::peer_closed:
            if (running)
                set_link_loss(QStringLiteral("Connection closed by the server"));
            return;
        case TcpSocket::ReceiveResult::failed:
            if (running)
                set_link_loss(QStringLiteral("Connection lost: ") + error);
            return;
        }
    }
}
