#include "text/modbus_frame.h"

#include <QStringList>

QByteArray modbus_crc(const QByteArray &data)
{
    // Bit by bit rather than by table: a request is six bytes, and this form
    // is the one the serial-line standard spells out.
    quint16 crc = 0xFFFF;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit) {
            if (crc & 1)
                crc = quint16((crc >> 1) ^ 0xA001);
            else
                crc = quint16(crc >> 1);
        }
    }
    QByteArray result;
    result.append(char(crc & 0xFF));
    result.append(char(crc >> 8));
    return result;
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
