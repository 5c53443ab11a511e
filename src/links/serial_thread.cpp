/*
 * Runs a serial port as a LinkWorker link. connect_serial hands over the settings, open_link opens
 * the port and starts the line watch, and read_loop publishes chunks until the port is closed or
 * lost, stopping the watch on its way out. close_link ends a pending read by closing the port.
 * Line changes and finished breaks arrive on line_control's thread and leave as signals from
 * there.
 */
#include "links/serial_thread.h"

#include <QSerialPortInfo>
#include <string_view>

SerialThread::SerialThread(QObject *parent)
    : LinkWorker(parent),
      line_control({[this](const ModemLines &lines) { emit modem_lines_changed(lines); },
                    [this](int milliseconds, const std::string &failure) {
                        if (failure.empty())
                            emit break_sent(milliseconds);
                        else
                            emit status_updated(QStringLiteral("Failed to send break: ")
                                                + QString::fromStdString(failure));
                    }})
{
    // Queued connections need the registered type to carry ModemLines from the line thread to a
    // receiver on another thread.
    qRegisterMetaType<ModemLines>();
    set_pending_limits(max_pending_chunks, max_pending_bytes);
}

SerialThread::~SerialThread()
{
    // The worker's thread uses this class's overrides and members, so it has to end before they
    // are destroyed.
    stop_and_join();
}

void SerialThread::connect_serial(const QString &port, qint64 baud_rate, int data_bits, double stop_bits,
                                  char parity, double timeout)
{
    // flow_control is not among the arguments and keeps its default, none.
    connect_serial(SerialSettings{port.toStdString(), baud_rate, data_bits, stop_bits, parity, timeout});
}

void SerialThread::connect_serial(const SerialSettings &settings)
{
    start_once(serial_port, link_settings, settings);
}

void SerialThread::disconnect_serial()
{
    disconnect_link();
}

bool SerialThread::open_link(QString *status)
{
    std::string error;
    // The chain stops at the first step that fails, so error holds that step's text.
    if (!serial_port->open(link_settings, &error) || !serial_port->set_rts(true, &error)
        || !serial_port->set_dtr(true, &error)) {
        *status = QStringLiteral("Failed to open serial port: ") + QString::fromStdString(error);
        return false;
    }
    // Started before the open is told, so a break can be asked for as soon
    // as the link shows as open.
    line_control.start(serial_port.get());
    *status = QStringLiteral("Connected to serial port");
    return true;
}

void SerialThread::read_loop()
{
    // The line signals are watched for as long as this loop reads, and
    // their thread ends before the port goes.
    struct LineWatch
    {
        SerialLineControl &control;
        // Runs on both ways out of read_loop, the loss and the normal end, and waits until a break
        // under way has been ended.
        ~LineWatch() { control.stop(); }
    } watch{line_control};
    while (running && serial_port->is_open()) {
        std::string chunk;
        std::string error;
        std::int64_t last_byte_ns = 0;
        // The time-out brings the loop back to check running; with a time-out of 0 a silent line
        // holds it here until the port is closed or lost.
        const SerialPort::ReadResult result = serial_port->read_line(&chunk, &error, &last_byte_ns);
        // Comes before the result is looked at, because a closed or lost read may still bring its
        // last bytes.
        if (!chunk.empty())
            publish_chunk(QByteArray::fromStdString(chunk), last_byte_ns);
        if (result == SerialPort::ReadResult::lost) {
            // Reads of a vanished device fail at once, again and again:
            // end here rather than spin.
            if (running)
                set_link_loss(QStringLiteral("Serial port lost: ") + QString::fromStdString(error));
            return;
        }
    }
}

bool SerialThread::write_bytes(const QByteArray &data, QString *failure,
                               const std::function<void(qint64)> &progress)
{
    std::string error;
    // The explicit length keeps zero bytes in the data from cutting it short.
    if (serial_port->write(std::string_view(data.constData(), size_t(data.size())), &error, progress))
        return true;
    *failure = QStringLiteral("Failed to write to serial port: ") + QString::fromStdString(error);
    return false;
}

void SerialThread::close_link()
{
    if (serial_port)
        serial_port->close();
}

QString SerialThread::disconnected_text() const
{
    return QStringLiteral("Disconnected from serial port");
}

qint64 SerialThread::reader_held_since_ns() const
{
    return serial_port ? serial_port->held_since_ns() : nothing_held_ns;
}

bool SerialThread::set_rts(bool asserted)
{
    // is_open comes first, so serial_port is not touched before there is an open link.
    return is_open() && serial_port->set_rts(asserted);
}

bool SerialThread::set_dtr(bool asserted)
{
    return is_open() && serial_port->set_dtr(asserted);
}

bool SerialThread::send_break(int milliseconds)
{
    // True means only that the break was accepted; break_sent or a failure status tells how it
    // ended.
    return is_open() && line_control.request_break(milliseconds);
}

bool SerialThread::has_modem_lines() const
{
    return is_open() && serial_port->has_modem_lines();
}

QStringList SerialThread::available_ports()
{
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
#ifdef Q_OS_WIN
        names << info.portName();
#else
        // The full path, such as /dev/ttyUSB0, is the form SerialSettings::device takes here.
        names << info.systemLocation();
#endif
    }
    return names;
}
