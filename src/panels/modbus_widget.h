#pragma once

#include <QByteArray>
#include <QWidget>

class QComboBox;
class QPushButton;
class QSpinBox;
class QTextEdit;

// The "Modbus" page: builds one Modbus RTU read request from four fields.
class ModbusWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ModbusWidget(QWidget *parent = nullptr);

    // CRC-16/MODBUS of data, low byte first.
    static QByteArray calculate_checksum(const QByteArray &data);
    void update_packet();
    void copy_to_send();

    QSpinBox *slave_address_spinbox = nullptr;
    QComboBox *register_type_combo = nullptr;
    QSpinBox *register_address_spinbox = nullptr;
    QSpinBox *register_count_spinbox = nullptr;
    QTextEdit *packet_data_text = nullptr;
    QPushButton *copy_button = nullptr;

signals:
    void packet_updated(const QByteArray &packet);
};
