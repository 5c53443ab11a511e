#pragma once

#include "links/link_worker.h"
#include "links/modem_lines_metatype.h"
#include "links/rfc2217_codec.h"
#include "links/rfc2217_control.h"
#include "links/rfc2217_settings.h"
#include "links/tcp_socket.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

// A serial port on another machine, through a Telnet server that controls
// it for us (RFC 2217). Shaped as TCPThread: the worker's thread connects,
// negotiates and reads; data is written by the writer thread; the port's
// settings, lines and breaks go through a control thread of their own, so
// the GUI thread only hands over.
class Rfc2217Thread : public LinkWorker
{
    Q_OBJECT

public:
    // How long the server has to take up the COM-PORT-OPTION.
    static constexpr std::chrono::seconds negotiation_wait{3};

    explicit Rfc2217Thread(QObject *parent = nullptr);
    ~Rfc2217Thread() override;

    // Made by connect_remote and kept until the worker goes.
    std::unique_ptr<TcpSocket> socket;

    // Starts the connect and the negotiation on the worker's thread and
    // returns at once; status_updated tells the outcome.
    void connect_remote(const Rfc2217Settings &settings);
    void disconnect_remote();

    // GUI thread, while open: asks the server for each line setting that
    // differs from the last asked. Returns why the settings cannot be
    // used, or empty.
    QString change_line_settings(const SerialSettings &line);

    bool set_rts(bool asserted) override;
    bool set_dtr(bool asserted) override;
    // The server drives the lines; whether the port has them, only its
    // answers tell.
    bool has_modem_lines() const override { return is_open(); }
    // A break of this length, timed on the link's side; false while the
    // link is not open or another break is under way.
    bool send_break(int milliseconds);
    // Settings asked for and not yet confirmed by the server.
    int unconfirmed_count() const { return int(control.unconfirmed()); }

    double timeout_seconds() const override { return link_settings.server.timeout_seconds.value_or(0); }
    qint64 baud_rate() const override { return asked_baud_rate.load(); }

signals:
    // The remote port's CTS, DSR, DCD and RI as the server tells them.
    void modem_lines_changed(const ModemLines &lines);
    // A break asked for by send_break has ended; emitted on the link's side.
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
    // Worker's thread: what one receive brought, taken apart.
    void take_in(const std::string &bytes);
    void ask_line_settings(const SerialSettings &line, const std::optional<SerialSettings> &before);
    bool send_whole(std::string_view bytes, std::string *error);

    Rfc2217Settings link_settings;
    // GUI thread: the line as last asked for.
    SerialSettings asked_line;
    std::atomic<qint64> asked_baud_rate{0};

    // The worker's thread's own.
    Rfc2217Codec codec;
    QByteArray pending_data; // read and not yet published (while negotiating: until open)
    qint64 pending_data_ns = 0;
    std::optional<ModemLines> early_lines;
    bool negotiating = false;
    bool port_control_ended = false;

    std::atomic<bool> binary_out{false};
    // Whichever of the answer and the deadline comes first wins.
    enum NegotiationPhase { negotiation_under_way, negotiation_over, negotiation_timed_out };
    std::atomic<int> negotiation_phase{negotiation_under_way};
    // One send at a time: data pieces and commands never interleave.
    std::mutex send_mutex;
    Rfc2217Control control;
};
