#include "panels/modbus_widget.h"

#include "text/hex_byte_list.h"
#include "text/modbus_frame.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTextEdit>
#include <QVBoxLayout>

ModbusWidget::ModbusWidget(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;

    // Each field is connected only once its range and value are set: setting
    // them notifies, and the later fields do not exist yet at that point.
    slave_address_spinbox = new QSpinBox(this);
    slave_address_spinbox->setMinimum(1);
    slave_address_spinbox->setMaximum(255);
    slave_address_spinbox->setValue(1);
    connect(slave_address_spinbox, qOverload<int>(&QSpinBox::valueChanged), this, &ModbusWidget::update_packet);
    form->addRow(QStringLiteral("Slave Address:"), slave_address_spinbox);

    // The items keep the order users know, which is not the order of their
    // codes; the code is read from each item's text.
    register_type_combo = new QComboBox(this);
    register_type_combo->addItems({QStringLiteral("Coil (0x01)"), QStringLiteral("Discrete Input (0x02)"),
                                   QStringLiteral("Input Register (0x04)"),
                                   QStringLiteral("Holding Register (0x03)")});
    connect(register_type_combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ModbusWidget::update_packet);
    form->addRow(QStringLiteral("Register Type:"), register_type_combo);

    register_address_spinbox = new QSpinBox(this);
    register_address_spinbox->setMinimum(0);
    register_address_spinbox->setMaximum(65535);
    register_address_spinbox->setValue(0);
    connect(register_address_spinbox, qOverload<int>(&QSpinBox::valueChanged), this,
            &ModbusWidget::update_packet);
    form->addRow(QStringLiteral("Register Address:"), register_address_spinbox);

    register_count_spinbox = new QSpinBox(this);
    register_count_spinbox->setMinimum(1);
    register_count_spinbox->setMaximum(65535);
    register_count_spinbox->setValue(1);
    connect(register_count_spinbox, qOverload<int>(&QSpinBox::valueChanged), this, &ModbusWidget::update_packet);
    form->addRow(QStringLiteral("Register Count:"), register_count_spinbox);

    layout->addLayout(form);

    packet_data_text = new QTextEdit(this);
    packet_data_text->setReadOnly(true);
    layout->addWidget(packet_data_text);

    auto *button_row = new QHBoxLayout;
    button_row->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    copy_button = new QPushButton(QStringLiteral("Copy to Send"), this);
    connect(copy_button, &QPushButton::clicked, this, &ModbusWidget::copy_to_send);
    button_row->addWidget(copy_button);
    layout->addLayout(button_row);

    update_packet();
}

QByteArray ModbusWidget::calculate_checksum(const QByteArray &data)
{
    return modbus_crc(data);
}

void ModbusWidget::update_packet()
{
    const QByteArray frame = modbus_read_request(slave_address_spinbox->value(),
                                                 modbus_function_code(register_type_combo->currentText()),
                                                 register_address_spinbox->value(),
                                                 register_count_spinbox->value());
    packet_data_text->setPlainText(render_hex_byte_list(frame));
}

void ModbusWidget::copy_to_send()
{
    // The packet text is the panel's only copy of the frame.
    if (const std::optional<QByteArray> frame = parse_hex_byte_list(packet_data_text->toPlainText()))
        emit packet_updated(*frame);
}
