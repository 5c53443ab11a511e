#include "text/hex_byte_list.h"

#include <QRegularExpression>
#include <QStringList>

QString render_hex_byte_list(const QByteArray &bytes)
{
    QStringList tokens;
    for (const char byte : bytes)
        tokens << QStringLiteral("0x%1").arg(quint8(byte), 2, 16, QLatin1Char('0')).toUpper().replace("0X", "0x");
    return tokens.join(' ');
}

std::optional<QByteArray> parse_hex_byte_list(const QString &text)
{
    QByteArray bytes;
    for (const QString &token : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        bool ok = false;
        const uint value = QString(token).remove("0x").toUInt(&ok, 16);
        if (!ok || value > 255)
            return std::nullopt;
        bytes.append(char(value));
    }
    return bytes;
}
