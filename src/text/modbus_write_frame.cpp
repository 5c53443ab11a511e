/*
 * Turns typed text into coil or register values and packs such values into a Modbus request.
 * Parsing and framing both take the function code and apply the same count limits, so values
 * parsed for a code also pass the checks when framed for it. Input that does not fit yields
 * nullopt or an empty array, not a partial result.
 */
#include "text/modbus_write_frame.h"

#include "text/modbus_frame.h"

#include <QRegularExpression>

namespace {

// Only the low 16 bits are kept: 0x1234 goes out as 12 34, and anything above them is dropped.
void append_pair(QByteArray &frame, int value)
{
    frame.append(char((value >> 8) & 0xFF));
    frame.append(char(value & 0xFF));
}

std::optional<quint16> parse_write_value(const QString &token, bool bits)
{
    const QString lowered = token.toLower();
    if (bits && lowered == QLatin1String("on"))
        return quint16(1);
    if (bits && lowered == QLatin1String("off"))
        return quint16(0);
    bool ok = false;
    // The explicit base 10 keeps a leading zero from meaning octal, so "010" is ten.
    const uint value = lowered.startsWith(QLatin1String("0x")) ? lowered.mid(2).toUInt(&ok, 16) : lowered.toUInt(&ok, 10);
    // toUInt takes a sign; a written value has none.
    if (!ok || lowered.contains(QLatin1Char('+')) || lowered.contains(QLatin1Char('-')))
        return std::nullopt;
    // Compared while still a uint, because narrowing first would turn 65536 into 0.
    if (value > (bits ? 1u : 0xFFFFu))
        return std::nullopt;
    return quint16(value);
}

} // namespace

bool is_modbus_write_function(int function_code)
{
    return function_code == 5 || function_code == 6 || function_code == 15 || function_code == 16;
}

bool modbus_write_takes_bits(int function_code)
{
    return function_code == 5 || function_code == 15;
}

std::optional<QVector<quint16>> parse_modbus_write_values(const QString &text, int function_code)
{
    if (!is_modbus_write_function(function_code))
        return std::nullopt;
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    const QStringList tokens = text.split(separators, Qt::SkipEmptyParts);
    const bool bits = modbus_write_takes_bits(function_code);
    // Gives 1 for functions 5 and 6, the coil limit for 15 and the register limit for 16.
    const int most = function_code == 5 || function_code == 6 ? 1 : bits ? max_written_coils : max_written_registers;
    if (tokens.isEmpty() || tokens.size() > most)
        return std::nullopt;
    QVector<quint16> values;
    values.reserve(tokens.size());
    for (const QString &token : tokens) {
        const std::optional<quint16> value = parse_write_value(token, bits);
        if (!value)
            return std::nullopt;
        values.append(*value);
    }
    return values;
}

QByteArray modbus_write_request(int slave_address, int function_code, int address, const QVector<quint16> &values)
{
    const bool bits = modbus_write_takes_bits(function_code);
    const bool single = function_code == 5 || function_code == 6;
    const int most = single ? 1 : bits ? max_written_coils : max_written_registers;
    if (!is_modbus_write_function(function_code) || values.isEmpty() || values.size() > most)
        return QByteArray();
    for (const quint16 value : values) {
        if (bits && value > 1)
            return QByteArray();
    }
    QByteArray frame;
    frame.append(char(slave_address & 0xFF));
    frame.append(char(function_code));
    append_pair(frame, address);
    if (function_code == 5) {
        append_pair(frame, values.first() ? 0xFF00 : 0x0000);
    } else if (function_code == 6) {
        append_pair(frame, values.first());
    } else if (function_code == 15) {
        append_pair(frame, values.size());
        // Rounds up to whole bytes: 10 coils take (10 + 7) / 8 = 2.
        const int byte_count = (values.size() + 7) / 8;
        frame.append(char(byte_count));
        QByteArray data(byte_count, '\0');
        for (int i = 0; i < values.size(); ++i) {
            // Coil 9 sets bit 1 of byte 1. The array starts zeroed, so coils that are off and the
            // unused high bits of the last byte stay 0.
            if (values.at(i))
                data[i / 8] = char(quint8(data.at(i / 8)) | (1 << (i % 8)));
        }
        frame.append(data);
    } else {
        append_pair(frame, values.size());
        // At most 2 * 123 = 246, which fits the single count byte.
        frame.append(char(2 * values.size()));
        for (const quint16 value : values)
            append_pair(frame, value);
    }
    // Computed over all the bytes appended so far, so nothing may be added to the frame after it.
    frame.append(modbus_crc(frame));
    return frame;
}
