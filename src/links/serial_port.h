#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct SerialSettings
{
    QString device;
    qint64 baud_rate = 115200;
    int data_bits = 8;
    double stop_bits = 1;
    char parity = 'N';
    double timeout_seconds = 0.1;
};

// A serial port on POSIX termios. write, set_rts, set_dtr and close may be
// called on one thread while read_line pends on another.
class SerialPort
{
public:
    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    bool open(const SerialSettings &settings, QString *error);
    bool is_open() const;
    bool set_rts(bool asserted, QString *error = nullptr);
    bool set_dtr(bool asserted, QString *error = nullptr);
    void close();

    // The device names users know, in the system's order.
    static QStringList available_ports();
};
