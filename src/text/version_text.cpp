#include "text/version_text.h"

#include "text/digit_scanner.h"

#include <QStringList>

namespace {

// One part as normalised digits, or nothing when it is not a decimal whole number.
std::optional<QString> parse_part(const QString &part)
{
    // The same blanks, sign and digits as every other number the program reads.
    auto [p, end] = trimmed_span(part);
    const bool negative = skip_sign(p, end);
    QString digits;
    p = scan_digit_run(p, end, 10, [&digits](int digit) {
        if (digit != 0 || !digits.isEmpty())
            digits.append(QChar(u'0' + digit));
        return true;
    });
    if (!p || p != end)
        return std::nullopt;
    if (digits.isEmpty())
        return QStringLiteral("0");
    // Minus zero is zero.
    if (negative)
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
