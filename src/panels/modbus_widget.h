#pragma once

#include "text/modbus_reply.h"

#include <QByteArray>
#include <QWidget>

class ModbusReplyModel;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;
class QTextEdit;

// The "Modbus" page: builds one Modbus RTU read request from four fields,
// sends it and shows its reply.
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

    QSpinBox *slave_address_spinbox = nullptr;
    QComboBox *register_type_combo = nullptr;
    QSpinBox *register_address_spinbox = nullptr;
    QSpinBox *register_count_spinbox = nullptr;
    QTextEdit *packet_data_text = nullptr;
    QPushButton *copy_button = nullptr;
    QPushButton *send_request_button = nullptr;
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

private:
    // A number field of the request, connected once its range and value are set.
    QSpinBox *add_number_row(QFormLayout *form, const QString &label, int minimum, int maximum, int value);
    // The reply beside the builder: its line, the request's sending and the values.
    void build_reply_section();
    // The frame as the packet text shows it.
    QByteArray shown_frame() const;
};
