/*
 * Turns the registers and bits of a reply into rows of text for a table. Titles and cells are made
 * separately but choose by the same is_float test, so they agree in number and order, and a change
 * to one needs the same change in the other. Integer and float readings build the same 32 bits
 * from two registers and differ only in how they show them.
 */
#include "text/modbus_values.h"

#include <charconv>
#include <cstring>

namespace {

bool is_float(RegisterReading reading)
{
    return reading == RegisterReading::float32_big_endian || reading == RegisterReading::float32_word_swapped;
}

bool is_word_swapped(RegisterReading reading)
{
    return reading == RegisterReading::int32_word_swapped || reading == RegisterReading::float32_word_swapped;
}

// The width is a minimum filled with zeros: 255 in 4 digits gives 0x00FF. The prefix stays outside
// toUpper to keep its small x.
QString hex_text(quint32 value, int digits)
{
    return QStringLiteral("0x") + QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QVector<RegisterReading> register_readings()
{
    return {RegisterReading::bits16, RegisterReading::int32_big_endian, RegisterReading::int32_word_swapped,
            RegisterReading::float32_big_endian, RegisterReading::float32_word_swapped};
}

QString register_reading_name(RegisterReading reading)
{
    switch (reading) {
    case RegisterReading::bits16:
        return QStringLiteral("16-bit");
    case RegisterReading::int32_big_endian:
        return QStringLiteral("32-bit big-endian");
    case RegisterReading::int32_word_swapped:
        return QStringLiteral("32-bit word-swapped");
    case RegisterReading::float32_big_endian:
        return QStringLiteral("32-bit float big-endian");
    case RegisterReading::float32_word_swapped:
        return QStringLiteral("32-bit float word-swapped");
    }
    return QString();
}

QStringList register_columns(RegisterReading reading)
{
    if (is_float(reading))
        return {QStringLiteral("Address"), QStringLiteral("Value"), QStringLiteral("Hex")};
    return {QStringLiteral("Address"), QStringLiteral("Unsigned"), QStringLiteral("Signed"), QStringLiteral("Hex")};
}

QVector<QStringList> register_rows(const QVector<quint16> &registers, int first_address, RegisterReading reading)
{
    QVector<QStringList> rows;
    if (reading == RegisterReading::bits16) {
        rows.reserve(registers.size());
        for (int i = 0; i < registers.size(); ++i) {
            const quint16 value = registers.at(i);
            // The same 16 bits are shown both ways: 0xFFFF gives 65535 and -1.
            rows.append({QString::number(first_address + i), QString::number(value),
                         QString::number(qint16(value)), hex_text(value, 4)});
        }
        return rows;
    }
    const int columns = register_columns(reading).size();
    // Rounded up for a last register without a partner: 5 registers make 3 rows.
    rows.reserve((registers.size() + 1) / 2);
    for (int i = 0; i < registers.size(); i += 2) {
        const QString address = QString::number(first_address + i);
        // Has to come before the pair is read, as i + 1 would be past the end.
        if (i + 1 == registers.size()) {
            QStringList row{address, QStringLiteral("no second register")};
            // Pads up to the Hex column: one blank cell for integers, none for floats.
            while (row.size() < columns - 1)
                row.append(QString());
            row.append(hex_text(registers.at(i), 4));
            rows.append(row);
            break;
        }
        // Registers 0x1234 and 0x5678 give 0x12345678, or 0x56781234 when word-swapped. The halves
        // are quint32 so that the shift cannot reach a sign bit.
        const quint32 high = is_word_swapped(reading) ? registers.at(i + 1) : registers.at(i);
        const quint32 low = is_word_swapped(reading) ? registers.at(i) : registers.at(i + 1);
        const quint32 value = high << 16 | low;
        if (is_float(reading)) {
            float number = 0;
            // Copies the bit pattern, where a cast would convert the number: 0x3F800000 becomes 1,
            // not 1065353216.
            std::memcpy(&number, &value, sizeof number);
            rows.append({address, float_text(number), hex_text(value, 8)});
        } else {
            rows.append({address, QString::number(value), QString::number(qint32(value)), hex_text(value, 8)});
        }
    }
    return rows;
}

QVector<QStringList> bit_rows(const QVector<bool> &bits, int first_address)
{
    QVector<QStringList> rows;
    rows.reserve(bits.size());
    for (int i = 0; i < bits.size(); ++i)
        rows.append({QString::number(first_address + i), bits.at(i) ? QStringLiteral("1") : QStringLiteral("0")});
    return rows;
}

QString float_text(float value)
{
    char text[64];
    // std::to_chars writes no closing zero byte, so the length is taken from the returned pointer.
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    return QString::fromLatin1(text, int(result.ptr - text));
}
