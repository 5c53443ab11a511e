/*
 * Runs one TCP link on a worker thread: connect_tcp hands the settings to start_once, and the
 * overrides open the socket, publish what arrives, send and close. Closing the socket ends a
 * receive or send still pending on another thread.
 */
#include "links/tcp_thread.h"

#include "links/tcp_read_end.h"
#include <string_view>

TCPThread::TCPThread(QObject *parent) : LinkWorker(parent) {}

TCPThread::~TCPThread()
{
    // Done here because the worker's thread uses the socket and these overrides, which are gone
    // once this destructor has finished.
    stop_and_join();
}

void TCPThread::connect_tcp(const QString &host, qint64 port, std::optional<double> timeout)
{
    connect_tcp(TcpSettings{host.toStdString(), port, timeout});
}

void TCPThread::connect_tcp(const TcpSettings &settings)
{
    start_once(socket, link_settings, settings);
}

void TCPThread::disconnect_tcp()
{
    disconnect_link();
}

bool TCPThread::open_link(QString *status)
{
    std::string error;
    if (!socket->connect_to(link_settings, &error)) {
        *status = QStringLiteral("Failed to open TCP connection: ") + QString::fromStdString(error);
        return false;
    }
    *status = QStringLiteral("Connected to TCP server");
    return true;
}

void TCPThread::read_loop()
{
    while (running) {
        std::string chunk;
        std::string error;
        std::int64_t received_ns = 0;
        const TcpSocket::ReceiveResult outcome = socket->receive(&chunk, &error, &received_ns);
        switch (outcome) {
        case TcpSocket::ReceiveResult::data:
            // Must be done before the next receive, which counts this chunk as passed on.
            publish_chunk(QByteArray::fromStdString(chunk), received_ns);
            break;
        default:
            // Time-outs come here too, not only closed or broken connections; false ends the loop.
            if (!reading_goes_on(outcome, error, running, [this](const QString &why) { set_link_loss(why); }))
                return;
            break;
        }
    }
}

bool TCPThread::write_bytes(const QByteArray &data, QString *failure, const std::function<void(qint64)> &progress)
{
    // The peer's time-out bounds each wait for room; a shortfall is data
    // that never left, so say so.
    std::string error;
    const qint64 sent = socket->send(std::string_view(data.constData(), size_t(data.size())), &error, progress);
    if (sent == data.size())
        return true;
    // -1 means not one byte went out; 65536 sent of 100000 takes the other branch, which leaves
    // out the socket's reason.
    if (sent < 0)
        *failure = QStringLiteral("Failed to send data: ") + QString::fromStdString(error);
    else
        *failure = QStringLiteral("Failed to send data: only %1 of %2 bytes were sent").arg(sent).arg(data.size());
    return false;
}

void TCPThread::close_link()
{
    if (socket)
        socket->close();
}

QString TCPThread::disconnected_text() const
{
    return QStringLiteral("Disconnected from TCP server");
}

qint64 TCPThread::reader_held_since_ns() const
{
    // Until connect_tcp has made the socket, no byte can be held.
    return socket ? socket->held_since_ns() : nothing_held_ns;
}
