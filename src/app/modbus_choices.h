#pragma once

class ModbusWidget;
class RememberedChoices;

// The Modbus page's fields, as the user left them: the request (slave,
// register type, address and count, the function and values to write), the
// way registers are read, and polling.
void remember_modbus_fields(RememberedChoices *choices, ModbusWidget *modbus);
