/*
 * Reads whole and decimal numbers from text and gives nothing when any character is left over.
 * Each parser takes the trimmed span and its sign, then moves p along as parts are read; a null p
 * counts as failure, and p short of the end as leftover text. Decimals try a quick way for plain
 * digits first and otherwise rebuild the number for std::from_chars. The sign is kept apart and
 * applied at the end.
 */
#include "text/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace {

bool is_digit(char16_t unit)
{
    return digit_value(unit, 10) >= 0;
}

// Appends the digits of a run (underscores dropped) to `digits`; see scan_digit_run.
const char16_t *read_digit_part(const char16_t *p, const char16_t *end, std::string &digits)
{
    return scan_digit_run(p, end, 10, [&digits](int digit) {
        digits += char('0' + digit);
        return true;
    });
}

// Text and word must end together, so neither "in" nor "info" matches "inf". The word must be in
// lower case, since only the text's capitals are converted.
bool equals_ignoring_case(const char16_t *begin, const char16_t *end, const char *word)
{
    for (; begin < end && *word; ++begin, ++word) {
        char16_t unit = *begin;
        if (unit >= u'A' && unit <= u'Z')
            unit = char16_t(unit - u'A' + u'a');
        if (unit != char16_t(*word))
            return false;
    }
    return begin == end && !*word;
}

} // namespace

std::optional<qint64> parse_whole_number(const QString &text)
{
    auto [p, end] = trimmed_span(text);
    const bool negative = skip_sign(p, end);

    // Accumulate the magnitude; its limit is one more for negative numbers.
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    quint64 magnitude = 0;
    p = scan_digit_run(p, end, 10, [&magnitude, limit](int digit) {
        // Tested before multiplying, so the magnitude never overflows. After 922337203685477580 a
        // final 8 is refused for a positive number, where the quotient is one smaller, but
        // accepted for a negative one.
        if (magnitude > (limit - unsigned(digit)) / 10)
            return false;
        magnitude = magnitude * 10 + unsigned(digit);
        return true;
    });
    if (!p || p != end)
        return std::nullopt;
    // Goes through one less than the magnitude, because that of the smallest qint64 does not fit a
    // qint64 itself. For 5 it makes -4, then -5.
    if (negative)
        return magnitude == 0 ? 0 : qint64(0 - (magnitude - 1)) - 1;
    return qint64(magnitude);
}

namespace {

// Plain digits, no more than a double holds exactly, as most devices send
// them: their value without gathering them for std::from_chars, which gives
// the same double.
std::optional<double> plain_whole_number(const char16_t *p, const char16_t *end)
{
    // 999999999999999 is below 2^53, so the conversion to double is exact, and the sum cannot
    // overflow a qint64.
    constexpr qptrdiff exact_digits = 15;
    if (end - p > exact_digits)
        return std::nullopt;
    // An empty span would give 0; parse_decimal rules that out before calling.
    qint64 value = 0;
    for (; p < end; ++p) {
        if (*p < u'0' || *p > u'9')
            return std::nullopt;
        value = value * 10 + (*p - u'0');
    }
    return double(value);
}

std::optional<double> parse_decimal(QStringView text, bool words_allowed)
{
    auto [p, end] = trimmed_span(text);
    const bool negative = skip_sign(p, end);
    if (p == end)
        return std::nullopt;
    // Negating the double rather than the integer keeps the sign of zero: -0 gives -0.0.
    if (const std::optional<double> whole = plain_whole_number(p, end))
        return negative ? -*whole : *whole;

    if (!is_digit(*p) && *p != u'.') {
        if (!words_allowed)
            return std::nullopt;
        if (equals_ignoring_case(p, end, "inf") || equals_ignoring_case(p, end, "infinity"))
            return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        // A sign before nan is accepted but has no effect.
        if (equals_ignoring_case(p, end, "nan"))
            return std::numeric_limits<double>::quiet_NaN();
        return std::nullopt;
    }

    // Gather the number without sign and underscores for std::from_chars,
    // which never looks at the user's locale.
    std::string integer_digits;
    std::string fraction_digits;
    if (is_digit(*p)) {
        p = read_digit_part(p, end, integer_digits);
        if (!p)
            return std::nullopt;
    }
    if (p < end && *p == u'.') {
        ++p;
        if (p < end && is_digit(*p)) {
            p = read_digit_part(p, end, fraction_digits);
            if (!p)
                return std::nullopt;
        }
    }
    // One side of the point may be empty, but not both: "5." and ".5" pass, a lone point does not.
    if (integer_digits.empty() && fraction_digits.empty())
        return std::nullopt;
    std::string exponent_digits;
    bool negative_exponent = false;
    if (p < end && (*p == u'e' || *p == u'E')) {
        ++p;
        negative_exponent = skip_sign(p, end);
        p = read_digit_part(p, end, exponent_digits);
        if (!p)
            return std::nullopt;
    }
    if (p != end)
        return std::nullopt;

    // Brings the parts into one plain form: ".5e+3" becomes "0.5e3", and "5." becomes "5".
    std::string number = integer_digits.empty() ? std::string("0") : integer_digits;
    if (!fraction_digits.empty())
        number += '.' + fraction_digits;
    if (!exponent_digits.empty())
        number += (negative_exponent ? "e-" : "e") + exponent_digits;

    double value = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Out of range means too large or too small for a double; which one
        // follows from the decimal exponent of the first non-zero digit.
        // Only its sign matters, so a saturated sum is enough.
        const std::string all_digits = integer_digits + fraction_digits;
        const size_t first_non_zero = all_digits.find_first_not_of('0');
        // With zeros only, the value is zero whatever the exponent.
        if (first_non_zero == std::string::npos) {
            value = 0;
        } else {
            // The exponent may have more digits than a qint64 holds. Stopping at this cap prevents
            // overflow and still far outweighs the digit counts of ordinary text.
            constexpr qint64 cap = qint64(1) << 40;
            qint64 exponent = 0;
            for (const char digit : exponent_digits) {
                exponent = exponent * 10 + (digit - '0');
                if (exponent > cap) {
                    exponent = cap;
                    break;
                }
            }
            if (negative_exponent)
                exponent = -exponent;
            // 0.001e400 gives 400 + 1 - 3 - 1 = 397, so infinity; 12e-400 gives -400 + 2 - 0 - 1 =
            // -399, so zero.
            exponent += qint64(integer_digits.size()) - qint64(first_non_zero) - 1;
            value = exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        }
    } else if (result.ec != std::errc() || result.ptr != number.data() + number.size()) {
        return std::nullopt;
    }
    // Comes last, so a negative number that is too large gives minus infinity.
    return negative ? -value : value;
}

} // namespace

std::optional<double> parse_decimal_fraction(QStringView text)
{
    return parse_decimal(text, true);
}

// The words for infinity and nan give nothing here, but digits too large for a double still come
// out as infinity.
std::optional<double> parse_decimal_number(QStringView text)
{
    return parse_decimal(text, false);
}
