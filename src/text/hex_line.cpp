#include "text/hex_line.h"

#include <array>
#include <cstring>

namespace {

// The two digits of every byte value, ready to copy as one block of UTF-16 units.
struct DigitPairs
{
    std::array<std::array<char16_t, 2>, 256> pairs;

    DigitPairs()
    {
        static const char16_t digits[] = u"0123456789ABCDEF";
        for (int byte = 0; byte < 256; ++byte)
            pairs[size_t(byte)] = {digits[byte >> 4], digits[byte & 0xF]};
    }
};

} // namespace

QString hex_line(const QByteArray &bytes)
{
    static const DigitPairs table;
    const int count = bytes.size();
    if (count == 0)
        return QString();
    // Written straight into a buffer of the final size: this runs for every
    // received chunk.
    QString line(count * 3, Qt::Uninitialized);
    auto *out = reinterpret_cast<char16_t *>(line.data());
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.constData());
    for (int i = 0; i < count; ++i) {
        std::memcpy(out, table.pairs[in[i]].data(), 2 * sizeof(char16_t));
        out[2] = u'\t';
        out += 3;
    }
    out[-1] = u'\n';
    return line;
}

void append_hex_text(QByteArray &out, const char *data, qint64 size, char separator, char terminator)
{
    static const char digits[] = "0123456789ABCDEF";
    if (size <= 0)
        return;
    const qint64 start = out.size();
    out.resize(int(start + 3 * size));
    char *write = out.data() + start;
    const auto *in = reinterpret_cast<const unsigned char *>(data);
    for (qint64 i = 0; i < size; ++i) {
        write[0] = digits[in[i] >> 4];
        write[1] = digits[in[i] & 0xF];
        write[2] = separator;
        write += 3;
    }
    write[-1] = terminator;
}
