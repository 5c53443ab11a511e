#include "links/tcp_thread.h"

TCPThread::~TCPThread() = default;

void TCPThread::connect_tcp(const QString &, qint64, std::optional<double>)
{
    emit status_updated(QStringLiteral("Failed to open TCP connection: not implemented"));
}

void TCPThread::disconnect_tcp()
{
    running = false;
}

void TCPThread::send_data(const QByteArray &) {}

void TCPThread::run() {}
