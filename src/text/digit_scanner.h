#pragma once

#include <QString>
#include <QStringView>

// The one grammar under every number the program reads: white space around
// it, an optional sign, and digits with single underscores between them, as
// in the number literals of common scripting languages. Inline: a flood of
// chart rows reads a few short numbers per row.

// Unicode white space: TAB, LF, VT, FF, CR, space, NEL, no-break space and the
// other Unicode space and separator characters (all of them in the BMP).
inline bool is_white_space(char16_t unit)
{
    if (unit <= 0x20)
        return unit == 0x20 || (unit >= 0x09 && unit <= 0x0D);
    if (unit < 0x85)
        return false;
    return unit == 0x85 || unit == 0xA0 || unit == 0x1680 || (unit >= 0x2000 && unit <= 0x200A)
        || unit == 0x2028 || unit == 0x2029 || unit == 0x202F || unit == 0x205F || unit == 0x3000;
}

// The text between leading and trailing white space, as [begin, end).
struct TextSpan
{
    const char16_t *begin;
    const char16_t *end;
};
inline TextSpan trimmed_span(QStringView text)
{
    const auto *begin = reinterpret_cast<const char16_t *>(text.data());
    const auto *end = begin + text.size();
    while (begin < end && is_white_space(*begin))
        ++begin;
    while (end > begin && is_white_space(end[-1]))
        --end;
    return {begin, end};
}

// Steps over one leading "+" or "-" at p, if there is one; true for "-".
inline bool skip_sign(const char16_t *&p, const char16_t *end)
{
    if (p == end || (*p != u'+' && *p != u'-'))
        return false;
    return *p++ == u'-';
}

// The value of a digit in base 10 or 16 (either letter case), or -1.
inline int digit_value(char16_t unit, int base)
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

// Reads digits of the base with single underscores between them, from p on,
// handing each digit's value to take_digit in order; take_digit returns
// false to refuse a digit (a value grown too large). Stops before the first
// unit that is neither a digit nor an underscore followed by a digit.
// Returns the position after the last digit, or nullptr when no digit stands
// at p or a digit was refused.
template <typename TakeDigit>
const char16_t *scan_digit_run(const char16_t *p, const char16_t *end, int base, TakeDigit take_digit)
{
    if (p == end || digit_value(*p, base) < 0)
        return nullptr;
    while (p < end) {
        const int digit = digit_value(*p, base);
        if (digit >= 0) {
            if (!take_digit(digit))
                return nullptr;
            ++p;
        } else if (*p == u'_' && p + 1 < end && digit_value(p[1], base) >= 0) {
            ++p;
        } else {
            break;
        }
    }
    return p;
}
