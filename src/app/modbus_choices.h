#pragma once

class ModbusWidget;
class RememberedChoices;

// The Modbus page's fields, as the user left them: the request (slave,
// register type, address and count) and the way registers are read.
void remember_modbus_fields(RememberedChoices *choices, ModbusWidget *modbus);
