#include "text/hex_line.h"

QString hex_line(const QByteArray &bytes)
{
    static const char16_t digits[] = u"0123456789ABCDEF";
    const int count = bytes.size();
    if (count == 0)
        return QString();
    // Written straight into a buffer of the final size: this runs for every
    // received chunk.
    QString line(count * 3, Qt::Uninitialized);
    auto *out = reinterpret_cast<char16_t *>(line.data());
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.constData());
    for (int i = 0; i < count; ++i) {
        out[0] = digits[in[i] >> 4];
        out[1] = digits[in[i] & 0xF];
        out[2] = u'\t';
        out += 3;
    }
    out[-1] = u'\n';
    return line;
}
