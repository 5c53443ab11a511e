#pragma once

#include <QByteArray>
#include <QList>
#include <QWidget>

class LinkWorker;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class SerialThread;
class TCPThread;

// The "Connection" page: link settings, connect/disconnect, RTS and DTR.
class ConnectionWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ConnectionWidget(QWidget *parent = nullptr);
    // Stops an open link as "Disconnect" would, so no worker thread outlives
    // the panel.
    ~ConnectionWidget() override;

    // The current workers; each is null unless a link of its kind is open.
    SerialThread *serial_thread = nullptr;
    TCPThread *tcp_thread = nullptr;

    void toggle_serial_connection();
    void update_serial_ports();
    void update_status(const QString &status);
    void set_settings_enabled(bool enabled);
    void on_rts_control_changed(bool state);
    void on_dtr_control_changed(bool state);

    QGroupBox *connection_type_group = nullptr;
    QRadioButton *serial_radio = nullptr;
    QRadioButton *tcp_radio = nullptr;

    QGroupBox *serial_settings_group = nullptr;
    QComboBox *com_combo = nullptr;
    QPushButton *refresh_button = nullptr;
    QComboBox *baud_combo = nullptr;
    QComboBox *data_bits_combo = nullptr;
    QComboBox *stop_bits_combo = nullptr;
    QComboBox *parity_combo = nullptr;
    QLineEdit *timeout_edit = nullptr;

    QGroupBox *serial_controls_group = nullptr;
    QPushButton *rts_control_button = nullptr;
    QPushButton *dtr_control_button = nullptr;

    QGroupBox *tcp_settings_group = nullptr;
    QLineEdit *tcp_address_edit = nullptr;
    QLineEdit *tcp_port_edit = nullptr;
    QLineEdit *tcp_timeout_edit = nullptr;

    QLabel *status_label = nullptr;
    QPushButton *connect_button = nullptr;

signals:
    // Each chunk of the current worker, unchanged and in read order.
    void data_received(const QByteArray &chunk);
    // The same chunks, handed over in batches: all that were waiting when the
    // GUI thread got to them, oldest first.
    void chunks_received(const QList<QByteArray> &chunks);

private:
    void build_connection_type_group();
    void build_serial_settings_group();
    void build_serial_controls_group();
    void build_tcp_settings_group();

    void connect_serial_link();
    void disconnect_serial_link();
    void connect_tcp_link();
    void disconnect_tcp_link();
    void watch_worker(LinkWorker *worker);
    void take_pending_chunks();
    void keep_for_display(const QList<QByteArray> &chunks);
    void hand_on_slice();
    // True when a worker whose link died was dropped.
    bool drop_ended_links();
    // Waits for a worker whose link is closed or lost, shows what it read,
    // destroys it and gives its link-loss text.
    QString release_worker(LinkWorker *worker);
    void show_connected();
    void show_idle();

    // Chunks taken from a worker and not yet handed on, oldest first. They
    // go on in slices, letting the event loop run between slices, so a
    // flood never blocks the window for long. While they wait, nothing more
    // is taken, so the worker's bound on waiting chunks keeps holding.
    QList<QByteArray> backlog;
    bool slice_scheduled = false;
};
