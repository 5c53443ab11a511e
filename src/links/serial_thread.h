#pragma once

#include "links/link_worker.h"
#include "links/modem_lines_metatype.h"
#include "links/serial_line_control.h"
#include "links/serial_port.h"

#include <QStringList>

#include <memory>

class SerialThread : public LinkWorker
{
    Q_OBJECT

public:
    // At 4,000,000 baud a line carries at most 400,000 bytes a second; in
    // lines of four bytes that is 100,000 chunks a second. The bound holds
    // twenty seconds of that before anything is dropped.
    static constexpr int max_pending_chunks = 1 << 21;
    static constexpr qint64 max_pending_bytes = 8 << 20;

    explicit SerialThread(QObject *parent = nullptr);
    ~SerialThread() override;

    // Made by connect_serial and kept until the worker goes; the worker's
    // thread opens it.
    std::unique_ptr<SerialPort> serial_port;

    // Starts opening the port on the worker's thread and returns at once;
    // status_updated tells the outcome.
    void connect_serial(const SerialSettings &settings);
    // The same with the settings one by one.
    void connect_serial(const QString &port, qint64 baud_rate, int data_bits, double stop_bits,
                        char parity, double timeout);
    void disconnect_serial();

    bool set_rts(bool asserted) override;
    bool set_dtr(bool asserted) override;
    bool has_modem_lines() const override;
    // Sends a break of this length on the link's side and returns at once;
    // false while the port is not open or another break is under way.
    bool send_break(int milliseconds);
    void set_pass_through(bool on) override
    {
        if (serial_port)
            serial_port->set_pass_through(on);
    }
    double timeout_seconds() const override { return link_settings.timeout_seconds; }
    qint64 baud_rate() const override { return link_settings.baud_rate; }

    // The serial ports' names that users know (COM5, /dev/ttyUSB0), in the
    // system's order.
    static QStringList available_ports();

signals:
    // The device's CTS, DSR, DCD and RI as first read once the port is
    // open, then at each change; emitted on the link's side.
    void modem_lines_changed(const ModemLines &lines);
    // A break asked for by send_break has ended; emitted on the link's side.
    // A break that failed tells its failure as a status instead.
    void break_sent(int milliseconds);

protected:
    bool open_link(QString *status) override;
    void read_loop() override;
    bool write_bytes(const QByteArray &data, QString *failure,
                     const std::function<void(qint64 written)> &progress) override;
    void close_link() override;
    QString disconnected_text() const override;
    qint64 reader_held_since_ns() const override;

private:
    SerialSettings link_settings;
    SerialLineControl line_control;
};
