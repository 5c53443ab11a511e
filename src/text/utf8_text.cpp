#include "text/utf8_text.h"

QString decode_utf8_dropping_invalid(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}
