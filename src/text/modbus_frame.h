#pragma once

#include <QByteArray>
#include <QString>

// CRC-16/MODBUS of data (polynomial 0xA001 reflected, start 0xFFFF, no final
// XOR), as the two bytes that go on the wire: low byte first.
QByteArray modbus_crc(const QByteArray &data);

// The same CRC as a number, from a table made by the same bitwise steps:
// for checking many frames at speed, as a receiver must while other data
// floods in.
quint16 modbus_crc_value(const char *data, int size);

// The eight bytes of a Modbus RTU read request: slave address, function code,
// register address and count high byte first, then the CRC of those six bytes
// low byte first. Each value is cut to its byte or byte pair.
QByteArray modbus_read_request(int slave_address, int function_code, int register_address, int register_count);

// The function code carried at the end of a register type's text, as in
// "Holding Register (0x03)" -> 3. Text without a readable code gives 0.
int modbus_function_code(const QString &register_type_text);
