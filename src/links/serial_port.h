#pragma once

#include "links/wakeable_descriptor.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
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
        got_bytes, // a line, a piece of max_chunk_bytes, or what arrived before the time-out
        timed_out, // nothing arrived within the time-out
        closed,    // close() ended the read
        lost,      // the device is gone (hang-up or a failing read)
    };

    // A line longer than this is handed out in pieces of this size: a device
    // that never sends a line feed must still be shown, and must not make
    // one chunk grow without bound.
    static constexpr int max_chunk_bytes = 64 * 1024;

    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    bool open(const SerialSettings &settings, QString *error);
    bool is_open() const;
    bool set_rts(bool asserted, QString *error = nullptr);
    bool set_dtr(bool asserted, QString *error = nullptr);
    void close();

    // Reads until a line feed, max_chunk_bytes or the time-out. *chunk gets
    // the bytes up to and including the first line feed, or everything that
    // came before the time-out; bytes after the line feed stay for the next
    // read. On closed or lost, *chunk still gets any bytes read before.
    ReadResult read_line(QByteArray *chunk, QString *error);

    // Writes all bytes; waits at most as long as they need on the wire plus
    // a second, so a device that never reads cannot hold the caller, and
    // close() ends the wait at once. progress, if given, gets the count of
    // bytes written so far after each piece the device took.
    bool write(const QByteArray &data, QString *error,
               const std::function<void(qint64 written)> &progress = {});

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
