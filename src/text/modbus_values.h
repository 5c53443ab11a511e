#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// How registers are read: one by one, or each pair of consecutive registers
// as one 32-bit value, the first register high (big-endian) or low (word
// swapped); the bytes within a register are always high byte first.
enum class RegisterReading {
    bits16,
    int32_big_endian,
    int32_word_swapped,
    float32_big_endian,
    float32_word_swapped,
};

// The readings in the order a selector offers them, with their names.
QVector<RegisterReading> register_readings();
QString register_reading_name(RegisterReading reading);

// The column titles of a table of registers read this way.
QStringList register_columns(RegisterReading reading);

// One row per register, or per pair of registers, the address of its first
// register first. A last register without a partner in a 32-bit reading
// gets a row that says so.
QVector<QStringList> register_rows(const QVector<quint16> &registers, int first_address, RegisterReading reading);

// The bits as rows of address and 0 or 1.
QVector<QStringList> bit_rows(const QVector<bool> &bits, int first_address);

// The shortest decimal text that reads back as the same float, as "nan",
// "inf" or "-inf" for those.
QString float_text(float value);
