#include "text/version_text.h"

#include "text/number_text.h"

#include <QStringList>

namespace {

bool is_ascii_digit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// One part as normalised digits, or nothing when it is not a decimal whole number.
std::optional<QString> parse_part(const QString &part)
{
    // The same blanks as every other number the program reads.
    int begin = 0;
    int end = part.size();
    while (begin < end && is_white_space(part[begin].unicode()))
        ++begin;
    while (end > begin && is_white_space(part[end - 1].unicode()))
        --end;
    const QString text = part.mid(begin, end - begin);
    int position = 0;
    bool negative = false;
    if (position < text.size() && (text[position] == QLatin1Char('+') || text[position] == QLatin1Char('-'))) {
        negative = text[position] == QLatin1Char('-');
        ++position;
    }
    if (position == text.size())
        return std::nullopt;

    QString digits;
    bool previous_was_digit = false;
    for (; position < text.size(); ++position) {
        const QChar c = text[position];
        if (is_ascii_digit(c)) {
            digits.append(c);
            previous_was_digit = true;
        } else if (c == QLatin1Char('_') && previous_was_digit) {
            previous_was_digit = false;
        } else {
            return std::nullopt;
        }
    }
    // A trailing underscore is not between digits.
    if (!previous_was_digit)
        return std::nullopt;

    int first_significant = 0;
    while (first_significant < digits.size() - 1 && digits[first_significant] == QLatin1Char('0'))
        ++first_significant;
    digits.remove(0, first_significant);
    // Minus zero is zero.
    if (negative && digits != QLatin1String("0"))
        digits.prepend(QLatin1Char('-'));
    return digits;
}

// <0, 0 or >0 as the normalised number a is less than, equal to or greater than b.
int compare_parts(const QString &a, const QString &b)
{
    const bool a_negative = a.startsWith(QLatin1Char('-'));
    const bool b_negative = b.startsWith(QLatin1Char('-'));
    if (a_negative != b_negative)
        return a_negative ? -1 : 1;
    // Without leading zeros, more digits means a larger magnitude.
    int magnitude = 0;
    if (a.size() != b.size())
        magnitude = a.size() < b.size() ? -1 : 1;
    else
        magnitude = a.compare(b);
    return a_negative ? -magnitude : magnitude;
}

} // namespace

std::optional<VersionTriple> parse_version(const QString &text)
{
    const QStringList pieces = text.split(QLatin1Char('.'));
    if (pieces.size() != 3)
        return std::nullopt;
    VersionTriple triple;
    for (int i = 0; i < 3; ++i) {
        std::optional<QString> part = parse_part(pieces[i]);
        if (!part)
            return std::nullopt;
        triple.parts[i] = *part;
    }
    return triple;
}

bool is_newer_version(const VersionTriple &a, const VersionTriple &b)
{
    for (int i = 0; i < 3; ++i) {
        const int order = compare_parts(a.parts[i], b.parts[i]);
        if (order != 0)
            return order > 0;
    }
    return false;
}
