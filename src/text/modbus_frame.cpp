#include "text/modbus_frame.h"

#include <QStringList>

namespace {

// One byte's worth of the CRC's shift register: eight steps of shifting
// right, XOR-ing 0xA001 in whenever a 1 falls out.
constexpr quint16 crc_after_eight_bits(quint16 crc)
{
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    return crc;
}

struct CrcTable
{
    quint16 entries[256] = {};
    constexpr CrcTable()
    {
        for (int value = 0; value < 256; ++value)
            entries[value] = crc_after_eight_bits(quint16(value));
    }
};

constexpr CrcTable crc_table;

} // namespace

QByteArray modbus_crc(const QByteArray &data)
{
    // Bit by bit rather than by table: a request is six bytes, and this form
    // is the one the serial-line standard spells out.
    quint16 crc = 0xFFFF;
    for (const char byte : data)
        crc = crc_after_eight_bits(quint16(crc ^ quint8(byte)));
    QByteArray result;
    result.append(char(crc & 0xFF));
    result.append(char(crc >> 8));
    return result;
}

quint16 modbus_crc_value(const char *data, int size)
{
    quint16 crc = 0xFFFF;
    for (int i = 0; i < size; ++i)
        crc = quint16((crc >> 8) ^ crc_table.entries[(crc ^ quint8(data[i])) & 0xFF]);
    return crc;
}

QByteArray modbus_read_request(int slave_address, int function_code, int register_address, int register_count)
{
    QByteArray frame;
    frame.append(char(slave_address & 0xFF));
    frame.append(char(function_code & 0xFF));
    frame.append(char((register_address >> 8) & 0xFF));
    frame.append(char(register_address & 0xFF));
    frame.append(char((register_count >> 8) & 0xFF));
    frame.append(char(register_count & 0xFF));
    frame.append(modbus_crc(frame));
    return frame;
}

int modbus_function_code(const QString &register_type_text)
{
    QString code = register_type_text.split(QLatin1Char(' ')).last();
    code.remove(QStringLiteral("(0x")).remove(QLatin1Char(')'));
    return code.toInt(nullptr, 16);
}
