// Whole and decimal fractional numbers: no crash, agreement with the grammar
// written out as a regular expression and with the C library's conversion,
// and stable readings of what was accepted.
#include "fuzz_check.h"
#include "text/number_text.h"

#include <QRegularExpression>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const QString white_space = QStringLiteral(
    "[\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]*");
const QString digits = QStringLiteral("[0-9](?:_?[0-9])*");

bool same_double(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::optional<qint64> reference_whole(const QString &text)
{
    static const QRegularExpression grammar(
        QStringLiteral("\\A") + white_space + QStringLiteral("([+-]?") + digits + QStringLiteral(")") + white_space
        + QStringLiteral("\\z"));
    const QRegularExpressionMatch match = grammar.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = match.captured(1).remove(QLatin1Char('_')).toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// The C library's strtod, in the "C" locale the fuzzer runs in, reads the
// number with the underscores taken out.
std::optional<double> reference_fraction(const QString &text)
{
    static const QRegularExpression grammar(
        QStringLiteral("\\A") + white_space + QStringLiteral("([+-]?(?:(?:(?:") + digits + QStringLiteral(")?\\.")
            + digits + QStringLiteral("|") + digits + QStringLiteral("\\.?)(?:[eE][+-]?") + digits
            + QStringLiteral(")?|inf|infinity|nan))") + white_space + QStringLiteral("\\z"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = grammar.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QByteArray number = match.captured(1).remove(QLatin1Char('_')).toLatin1();
    char *end = nullptr;
    const double value = std::strtod(number.constData(), &end);
    FUZZ_CHECK(end == number.constData() + number.size());
    return value;
}

void check_whole(const QString &text)
{
    const std::optional<qint64> value = parse_whole_number(text);
    FUZZ_CHECK(value == reference_whole(text));
    if (!value)
        return;
    const std::optional<qint64> rendered = parse_whole_number(QString::number(*value));
    FUZZ_CHECK(rendered == value);
    const std::optional<qint64> spaced =
        parse_whole_number(QStringView(u"\u3000 ").toString() + text + QStringLiteral("\r\n"));
    FUZZ_CHECK(spaced == value);
    // Every whole number is also a decimal fraction, rounded to the nearest double.
    const std::optional<double> fraction = parse_decimal_fraction(text);
    FUZZ_CHECK(fraction && *fraction == double(*value));
}

void check_fraction(const QString &text)
{
    const std::optional<double> value = parse_decimal_fraction(text);
    const std::optional<double> reference = reference_fraction(text);
    FUZZ_CHECK(value.has_value() == reference.has_value());
    if (!value)
        return;
    FUZZ_CHECK(same_double(*value, *reference));
    const std::optional<double> spaced =
        parse_decimal_fraction(QStringView(u"\u00A0\t").toString() + text + QStringView(u" \u2028").toString());
    FUZZ_CHECK(spaced && same_double(*spaced, *value));
    if (std::isfinite(*value)) {
        // Rendering writes minus zero as 0, hence equality rather than identity.
        const std::optional<double> rendered = parse_decimal_fraction(QString::number(*value, 'g', 17));
        FUZZ_CHECK(rendered && *rendered == *value);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    check_whole(text);
    check_fraction(text);
    return 0;
}
