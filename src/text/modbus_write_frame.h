#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <optional>

// The write functions of Modbus: 5 write single coil, 6 write single
// register, 15 write multiple coils, 16 write multiple registers.
bool is_modbus_write_function(int function_code);
bool modbus_write_takes_bits(int function_code);

// The most values one request may write: a frame holds at most 256 bytes.
constexpr int max_written_coils = 1968;
constexpr int max_written_registers = 123;

// The values a user typed for a write: numbers split at whitespace or
// commas, each decimal or 0x hexadecimal; for coils also "on" and "off"
// (either case). Registers take 0 to 65535, coils 0 or 1. A single write
// (5, 6) takes exactly one value, a multiple write 1 up to its maximum.
// Nothing when any token is not such a value.
std::optional<QVector<quint16>> parse_modbus_write_values(const QString &text, int function_code);

// The request frame: slave address, function, starting address high byte
// first, then for 5 0xFF00 (on) or 0x0000 (off), for 6 the value, for 15 and
// 16 the count, the data's byte count and the data (coils from the lowest
// bit of each byte, registers high byte first); the CRC last, low byte
// first. Empty when the values do not suit the function.
QByteArray modbus_write_request(int slave_address, int function_code, int address, const QVector<quint16> &values);
