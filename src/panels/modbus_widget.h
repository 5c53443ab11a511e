#pragma once

#include "text/modbus_reply.h"

#include <QByteArray>
#include <QWidget>

class ModbusReplyModel;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableView;
class QTextEdit;
class QTimer;

// The "Modbus" page: builds one Modbus RTU read request from four fields,
// or a write request with the values to write, sends it, once or polling,
// and shows its reply.
class ModbusWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ModbusWidget(QWidget *parent = nullptr);

    // CRC-16/MODBUS of data, low byte first.
    static QByteArray calculate_checksum(const QByteArray &data);
    void update_packet();
    void copy_to_send();
    // "Send Request" works only while a link is open.
    void set_link_open(bool open);
    // A request went out: its reply is awaited.
    void show_waiting(const ModbusReadRequest &request);
    // The reply to the last request, or why there is none.
    void show_reply(const ModbusReply &reply);
    // One poll: the shown request goes out unless the last poll's reply is
    // still awaited. The poll timer calls it.
    void poll_once();
    int poll_misses() const { return misses; }

    QSpinBox *slave_address_spinbox = nullptr;
    QComboBox *register_type_combo = nullptr;
    QSpinBox *register_address_spinbox = nullptr;
    QSpinBox *register_count_spinbox = nullptr;
    // "Read" (the register type's read) or one of the four writes.
    QComboBox *function_combo = nullptr;
    QLineEdit *write_values_edit = nullptr;
    QTextEdit *packet_data_text = nullptr;
    QPushButton *copy_button = nullptr;
    QPushButton *send_request_button = nullptr;
    QCheckBox *poll_checkbox = nullptr;
    QSpinBox *poll_interval_spinbox = nullptr;
    QLabel *misses_label = nullptr;
    QLabel *reply_status_label = nullptr;
    QGroupBox *reply_box = nullptr;
    QLabel *reply_details_label = nullptr;
    QComboBox *register_reading_combo = nullptr;
    QTableView *reply_table = nullptr;
    ModbusReplyModel *reply_model = nullptr;

signals:
    void packet_updated(const QByteArray &packet);
    // "Send Request": the frame shown, to be sent as it is.
    void send_requested(const QByteArray &frame);
    // A poll: the frame shown, to be sent as it is (and not kept in the
    // history, which it would flood).
    void poll_requested(const QByteArray &frame);
    // The registers a poll's reply holds, in address order, with their names.
    void poll_registers_read(const QVector<double> &values, const QStringList &names);

private:
    // A number field of the request, connected once its range and value are set.
    QSpinBox *add_number_row(QFormLayout *form, const QString &label, int minimum, int maximum, int value);
    // The reply beside the builder: its line, the request's sending and the values.
    void build_reply_section();
    // The frame as the packet text shows it.
    QByteArray shown_frame() const;
    void build_write_rows(QFormLayout *form);
    void build_poll_row(QFormLayout *form);
    void follow_poll_choice();
    void count_miss();

    QTimer *poll_timer = nullptr;
    bool link_open = false;
    // The last poll went to the session; its wait began (show_waiting).
    bool poll_reply_awaited = false;
    bool poll_wait_begun = false;
    int misses = 0;
};
