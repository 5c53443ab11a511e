/*
 * Binds nine controls of the Modbus page to keys under "modbus/"; each bind fills its control from
 * the store at once and notes how to read it again when changed choices are written.
 */
#include "app/modbus_choices.h"

#include "app/remembered_choices.h"
#include "panels/modbus_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

void remember_modbus_fields(RememberedChoices *choices, ModbusWidget *modbus)
{
    choices->bind(modbus->slave_address_spinbox, QStringLiteral("modbus/slave_address"));
    choices->bind(modbus->register_type_combo, QStringLiteral("modbus/register_type"));
    choices->bind(modbus->register_address_spinbox, QStringLiteral("modbus/register_address"));
    choices->bind(modbus->register_count_spinbox, QStringLiteral("modbus/register_count"));
    choices->bind(modbus->register_reading_combo, QStringLiteral("modbus/register_reading"));
    choices->bind(modbus->function_combo, QStringLiteral("modbus/function"));
    choices->bind(modbus->write_values_edit, QStringLiteral("modbus/write_values"));
    choices->bind(modbus->poll_interval_spinbox, QStringLiteral("modbus/poll_interval"));
    // Bound last, so that a stored tick is set when the request fields and the interval already
    // hold their stored values.
    choices->bind(modbus->poll_checkbox, QStringLiteral("modbus/poll"));
}
