#include "app/modbus_choices.h"

#include "app/remembered_choices.h"
#include "panels/modbus_widget.h"

#include <QComboBox>
#include <QSpinBox>

void remember_modbus_fields(RememberedChoices *choices, ModbusWidget *modbus)
{
    choices->bind(modbus->slave_address_spinbox, QStringLiteral("modbus/slave_address"));
    choices->bind(modbus->register_type_combo, QStringLiteral("modbus/register_type"));
    choices->bind(modbus->register_address_spinbox, QStringLiteral("modbus/register_address"));
    choices->bind(modbus->register_count_spinbox, QStringLiteral("modbus/register_count"));
    choices->bind(modbus->register_reading_combo, QStringLiteral("modbus/register_reading"));
}
