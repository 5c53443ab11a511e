#include "links/serial_port.h"

SerialPort::SerialPort() = default;
SerialPort::~SerialPort() = default;

bool SerialPort::open(const SerialSettings &, QString *error)
{
    if (error)
        *error = QStringLiteral("not implemented");
    return false;
}

bool SerialPort::is_open() const
{
    return false;
}

bool SerialPort::set_rts(bool, QString *)
{
    return false;
}

bool SerialPort::set_dtr(bool, QString *)
{
    return false;
}

void SerialPort::close() {}

QStringList SerialPort::available_ports()
{
    return {};
}
