// Hex lines: 3n characters, and reading the line back gives the bytes.
#include "fuzz_check.h"
#include "text/hex_byte_list.h"
#include "text/hex_line.h"

#include <cstddef>
#include <cstdint>

namespace {

int digit_value(QChar digit)
{
    const char16_t unit = digit.unicode();
    if (unit >= u'0' && unit <= u'9')
        return unit - u'0';
    if (unit >= u'A' && unit <= u'F')
        return unit - u'A' + 10;
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const QString line = hex_line(bytes);
    FUZZ_CHECK(line.size() == 3 * bytes.size());

    QByteArray back;
    for (int k = 0; k < bytes.size(); ++k) {
        const int high = digit_value(line[3 * k]);
        const int low = digit_value(line[3 * k + 1]);
        FUZZ_CHECK(high >= 0 && low >= 0);
        FUZZ_CHECK(line[3 * k + 2] == QChar(k + 1 < bytes.size() ? u'\t' : u'\n'));
        back.append(char(high * 16 + low));
    }
    FUZZ_CHECK(back == bytes);

    // The line is also a hex byte list: tokens without prefix, split by TAB.
    const std::optional<QByteArray> parsed = parse_hex_byte_list(line);
    FUZZ_CHECK(parsed && *parsed == bytes);
    return 0;
}
