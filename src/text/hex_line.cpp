#include "text/hex_line.h"

QString hex_line(const QByteArray &bytes)
{
    QString line;
    for (int i = 0; i < bytes.size(); ++i) {
        line += QString::number(quint8(bytes[i]), 16).rightJustified(2, '0').toUpper();
        line += i + 1 < bytes.size() ? '\t' : '\n';
    }
    return line;
}
