#pragma once

#include <QString>

// The one grammar under every number the program reads: white space around
// it, an optional sign, and digits with single underscores between them, as
// in the number literals of common scripting languages.

// Unicode white space: TAB, LF, VT, FF, CR, space, NEL, no-break space and the
// other Unicode space and separator characters (all of them in the BMP).
bool is_white_space(char16_t unit);

// The text between leading and trailing white space, as [begin, end).
struct TextSpan
{
    const char16_t *begin;
    const char16_t *end;
};
TextSpan trimmed_span(const QString &text);

// Steps over one leading "+" or "-" at p, if there is one; true for "-".
bool skip_sign(const char16_t *&p, const char16_t *end);

// The value of a digit in base 10 or 16 (either letter case), or -1.
int digit_value(char16_t unit, int base);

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
