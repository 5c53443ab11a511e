#pragma once

#include "links/wakeable_descriptor.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <vector>

struct SerialSettings
{
    QString device;
    qint64 baud_rate = 115200;
    int data_bits = 8;
    double stop_bits = 1;
    char parity = 'N';
    // Seconds one read waits for its line; 0 waits without limit.
    double timeout_seconds = 0.1;
};

// A serial port on POSIX termios. write, set_rts, set_dtr and close may be
// called on one thread while read_line pends on another; close ends that read
// at once.
class SerialPort
{
public:
    enum class ReadResult {
        data,      // a line, or what arrived before the time-out (possibly nothing)
        closed,    // close() ended the read
        lost,      // the device is gone (hang-up or a failing read)
    };

    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    bool open(const SerialSettings &settings, QString *error);
    bool is_open() const;
    bool set_rts(bool asserted, QString *error = nullptr);
    bool set_dtr(bool asserted, QString *error = nullptr);
    void close();

    // Reads until a line feed or until the time-out runs out. *chunk gets the
    // bytes up to and including the first line feed, or everything that came
    // before the time-out; bytes after the line feed stay for the next read.
    // On closed or lost, *chunk still gets any bytes read before.
    ReadResult read_line(QByteArray *chunk, QString *error);

    // Writes all bytes; waits at most as long as they need on the wire plus
    // a second, so a peer that never reads cannot hang the caller.
    bool write(const QByteArray &data, QString *error);

    // The line states last asked for; devices without modem-control lines
    // (pseudo-terminals) keep them here only.
    bool rts_asserted() const { return rts_.load(); }
    bool dtr_asserted() const { return dtr_.load(); }

    // read(2) calls made by read_line so far.
    quint64 read_calls() const { return read_calls_.load(std::memory_order_relaxed); }

    // The device names users know, in the system's order.
    static QStringList available_ports();

private:
    bool set_line(int line, bool asserted, QString *error);

    WakeableDescriptor descriptor_;
    double timeout_seconds_ = 0.1;
    qint64 baud_rate_ = 115200;
    std::atomic<bool> rts_{false};
    std::atomic<bool> dtr_{false};
    std::atomic<quint64> read_calls_{0};
    // Bytes read past the last handed-out line feed; only the reading thread
    // touches them.
    std::vector<char> pending_;
    size_t pending_start_ = 0;
};
