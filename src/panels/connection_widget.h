#pragma once

#include "links/serial_settings.h"
#include "panels/connection_choice.h"
#include "links/tcp_settings.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class LinkSession;
class LinkWorker;
class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class Rfc2217Thread;
class SerialThread;
class TCPThread;

// The "Connection" page: link settings, connect/disconnect, RTS and DTR. The
// link itself, with its worker, lives in the panel's LinkSession.
class ConnectionWidget : public QWidget
{
    Q_OBJECT

public:
    // The panel drives `link`, or a link session of its own when none is given.
    explicit ConnectionWidget(QWidget *parent = nullptr, LinkSession *link = nullptr);
    // Stops an open link or an attempt of its own link session at once, so
    // no worker thread outlives the panel.
    ~ConnectionWidget() override;

    // The link session's current workers; each is null unless a link of its
    // kind is open or being opened.
    SerialThread *serial_thread() const;
    TCPThread *tcp_thread() const;
    Rfc2217Thread *remote_serial_thread() const;

    // The worker to send through: set only while its link is open.
    LinkWorker *open_link() const;

    void toggle_serial_connection();
    // The system's serial ports, then the ports opened by name that exist.
    void update_serial_ports();
    // "Open Port by Name…": asks for a device path or port name.
    void ask_port_name();
    // Lists the port if the system does not, chooses it and keeps it for
    // the next runs while it exists.
    void add_named_port(const QString &name);
    // The link's state (or a lasting word on it): shown at once, unless a
    // loss is being shown, and shown again when a notice ends.
    void update_status(const QString &status);

    enum class Notice {
        passing, // a finished save, a send refused: for a few seconds
        loss,    // received data lost or left out: for at least ten seconds, until a newer loss
    };
    static constexpr int passing_notice_ms = 5000;
    static constexpr int loss_notice_ms = 10000;
    // A text that stands in for the status for a while, then gives way to it.
    void show_notice(const QString &text, Notice kind);
    // The passing notice `text`, if it is shown, gives way to the status now.
    void end_notice(const QString &text);
    void set_settings_enabled(bool enabled);

    // While `text` is not empty the link is being waited for: the status
    // line says `text` whatever the attempts report, and the button reads
    // "Disconnect" (a click asks to stop waiting). An empty text ends it.
    void show_waiting(const QString &text);
    bool is_waiting() const { return !waiting_text.isEmpty(); }

    // The fields as they are now, and the same shown again: a field whose
    // text the page would not take keeps what it shows, and a port that is
    // not listed leaves the choice of port as it is.
    ConnectionChoice choice() const;
    void show_choice(const ConnectionChoice &choice);
    void on_rts_control_changed(bool state);
    void on_dtr_control_changed(bool state);

    QGroupBox *connection_type_group = nullptr;
    QRadioButton *serial_radio = nullptr;
    QRadioButton *tcp_radio = nullptr;
    // A serial port on another machine (RFC 2217): the TCP page's server and
    // the serial page's line settings, which stay editable while it is open.
    QRadioButton *rfc2217_radio = nullptr;

    QGroupBox *serial_settings_group = nullptr;
    QComboBox *com_combo = nullptr;
    QPushButton *refresh_button = nullptr;
    QComboBox *baud_combo = nullptr;
    QComboBox *data_bits_combo = nullptr;
    QComboBox *stop_bits_combo = nullptr;
    QComboBox *parity_combo = nullptr;
    QLineEdit *timeout_edit = nullptr;
    QComboBox *flow_control_combo = nullptr;

    QGroupBox *serial_controls_group = nullptr;
    QPushButton *rts_control_button = nullptr;
    QPushButton *dtr_control_button = nullptr;

    QGroupBox *tcp_settings_group = nullptr;
    QLineEdit *tcp_address_edit = nullptr;
    QLineEdit *tcp_port_edit = nullptr;
    QLineEdit *tcp_timeout_edit = nullptr;

    QLabel *status_label = nullptr;
    QPushButton *connect_button = nullptr;
    // Enabled while the settings are; the window puts it in a menu.
    QAction *open_port_by_name_action = nullptr;

    // Guarded: a link session given to the panel may go before it.
    QPointer<LinkSession> link_session;

signals:
    // Each chunk of the current worker, unchanged and in read order.
    void data_received(const QByteArray &chunk);
    // The button was clicked while the link is waited for.
    void stop_waiting_requested();
    // The open remote serial port was asked for changed line settings.
    void remote_line_changed();

protected:
    void connectNotify(const QMetaMethod &signal) override;

private:
    void build_connection_type_group();
    void build_serial_settings_group();
    void build_serial_controls_group();
    void build_tcp_settings_group();

    // The settings the panel shows, or none after saying in the status line
    // what is wrong with them.
    std::optional<SerialSettings> serial_settings();
    // The line without the port; a remote port has no read time-out.
    std::optional<SerialSettings> line_settings(bool with_read_timeout);
    std::optional<TcpSettings> tcp_settings();
    // The groups, and the rows of the serial page, that the chosen kind of
    // link uses.
    void show_type_groups();
    // While a remote serial port is open: asks for the line as shown.
    void apply_remote_line();
    void show_session_state();

    void show_status_line(const QString &text);

    // The status a long send's progress or a notice stands in for, shown again after it.
    QString lasting_status;
    QTimer *notice_timer = nullptr;
    bool showing_loss = false;
    // The notice shown while notice_timer runs.
    QString notice_text;
    QString waiting_text;
    bool relaying_chunks = false;
    // The serial page's rows that only a local port has: the port and the
    // read time-out.
    QList<QWidget *> local_port_fields;
};
