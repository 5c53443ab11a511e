#include "links/serial_thread.h"

SerialThread::~SerialThread() = default;

void SerialThread::connect_serial(const QString &, qint64, int, double, char, double)
{
    emit status_updated(QStringLiteral("Failed to open serial port: not implemented"));
}

void SerialThread::disconnect_serial()
{
    running = false;
}

void SerialThread::send_data(const QByteArray &) {}

void SerialThread::run() {}
