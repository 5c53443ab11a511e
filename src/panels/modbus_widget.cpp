#include "panels/modbus_widget.h"

ModbusWidget::ModbusWidget(QWidget *parent) : QWidget(parent) {}

QByteArray ModbusWidget::calculate_checksum(const QByteArray &)
{
    return QByteArray(2, char(0xFF));
}

void ModbusWidget::update_packet() {}

void ModbusWidget::copy_to_send() {}
