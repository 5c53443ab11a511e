#include "links/serial_thread.h"

SerialThread::~SerialThread()
{
    running = false;
    wake_publisher();
    if (serial_port)
        serial_port->close();
    join_loop();
}

void SerialThread::connect_serial(const QString &port, qint64 baud_rate, int data_bits, double stop_bits,
                                  char parity, double timeout)
{
    if (isRunning())
        return; // a worker serves one link once
    SerialSettings settings;
    settings.device = port;
    settings.baud_rate = baud_rate;
    settings.data_bits = data_bits;
    settings.stop_bits = stop_bits;
    settings.parity = parity;
    settings.timeout_seconds = timeout;

    auto opened = std::make_unique<SerialPort>();
    QString error;
    if (!opened->open(settings, &error) || !opened->set_rts(true, &error) || !opened->set_dtr(true, &error)) {
        opened.reset(); // closes a port that did open
        serial_port.reset();
        emit status_updated(QStringLiteral("Failed to open serial port: ") + error);
        return;
    }
    serial_port = std::move(opened);
    running = true;
    start();
    emit status_updated(QStringLiteral("Connected to serial port"));
}

void SerialThread::disconnect_serial()
{
    running = false;
    wake_publisher();
    if (serial_port && serial_port->is_open()) {
        serial_port->close();
        emit status_updated(QStringLiteral("Disconnected from serial port"));
    }
}

void SerialThread::send_data(const QByteArray &data)
{
    if (!serial_port || !serial_port->is_open())
        return;
    QString error;
    if (!serial_port->write(data, &error))
        emit status_updated(QStringLiteral("Failed to write to serial port: ") + error);
}

void SerialThread::run()
{
    while (running && serial_port && serial_port->is_open()) {
        QByteArray chunk;
        QString error;
        const SerialPort::ReadResult result = serial_port->read_line(&chunk, &error);
        if (!chunk.isEmpty())
            publish_chunk(chunk);
        if (result == SerialPort::ReadResult::lost) {
            // Reads of a vanished device fail at once, again and again:
            // end here rather than spin.
            if (running)
                set_link_loss(QStringLiteral("Serial port lost: ") + error);
            return;
        }
    }
}
