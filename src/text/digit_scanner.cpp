/*
 * Character-level steps for reading numbers: trimming white space, taking a sign and valuing
 * digits, all on raw UTF-16 units.
 */
#include "text/digit_scanner.h"

bool is_white_space(char16_t unit)
{
    if (unit <= 0x20)
        return unit == 0x20 || (unit >= 0x09 && unit <= 0x0D);
    // 0x21 to 0x84 holds no white space, so ordinary text leaves before the long comparison.
    if (unit < 0x85)
        return false;
    return unit == 0x85 || unit == 0xA0 || unit == 0x1680 || (unit >= 0x2000 && unit <= 0x200A)
        || unit == 0x2028 || unit == 0x2029 || unit == 0x202F || unit == 0x205F || unit == 0x3000;
}

TextSpan trimmed_span(const QString &text)
{
    // The span points into the text's own buffer and must not outlive it.
    const auto *begin = reinterpret_cast<const char16_t *>(text.constData());
    const auto *end = begin + text.size();
    while (begin < end && is_white_space(*begin))
        ++begin;
    // For text that is all white space, begin already equals end and the span is empty.
    while (end > begin && is_white_space(end[-1]))
        --end;
    return {begin, end};
}

bool skip_sign(const char16_t *&p, const char16_t *end)
{
    if (p == end || (*p != u'+' && *p != u'-'))
        return false;
    return *p++ == u'-';
}

int digit_value(char16_t unit, int base)
{
    if (unit >= u'0' && unit <= u'9')
        return unit - u'0';
    if (base != 16)
        return -1;
    if (unit >= u'a' && unit <= u'f')
        return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F')
        return unit - u'A' + 10;
    return -1;
}
