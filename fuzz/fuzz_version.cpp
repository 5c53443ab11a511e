// Version texts: an accepted triple written out again parses back to the
// same parts, parts agree with the whole-number rule where that can hold
// them, and the ordering is a strict order.
#include "fuzz_check.h"
#include "text/number_text.h"
#include "text/version_text.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

QString joined(const VersionTriple &triple)
{
    return triple.parts[0] + QLatin1Char('.') + triple.parts[1] + QLatin1Char('.') + triple.parts[2];
}

bool same_parts(const VersionTriple &a, const VersionTriple &b)
{
    return a.parts[0] == b.parts[0] && a.parts[1] == b.parts[1] && a.parts[2] == b.parts[2];
}

void check_one(const QString &text)
{
    const std::optional<VersionTriple> version = parse_version(text);
    const QStringList pieces = text.split(QLatin1Char('.'));

    if (!version) {
        // A whole number is always an acceptable part.
        if (pieces.size() == 3) {
            bool all_whole = true;
            for (const QString &piece : pieces)
                all_whole = all_whole && parse_whole_number(piece).has_value();
            FUZZ_CHECK(!all_whole);
        }
        return;
    }

    FUZZ_CHECK(pieces.size() == 3);
    static const QRegularExpression normal_form(QStringLiteral("\\A(?:0|-?[1-9][0-9]*)\\z"));
    for (int i = 0; i < 3; ++i) {
        const QString &part = version->parts[i];
        FUZZ_CHECK(normal_form.match(part).hasMatch());
        if (part.size() <= 18) {
            const std::optional<qint64> whole = parse_whole_number(pieces[i]);
            FUZZ_CHECK(whole && QString::number(*whole) == part);
        }
    }

    const std::optional<VersionTriple> again = parse_version(joined(*version));
    FUZZ_CHECK(again && same_parts(*again, *version));
    FUZZ_CHECK(!is_newer_version(*version, *version));
}

// Numeric comparison of two parts small enough for 64 bits.
int compare_small(const QString &a, const QString &b)
{
    const qint64 x = a.toLongLong();
    const qint64 y = b.toLongLong();
    return x < y ? -1 : (x > y ? 1 : 0);
}

void check_order(const VersionTriple &a, const VersionTriple &b)
{
    const bool a_newer = is_newer_version(a, b);
    const bool b_newer = is_newer_version(b, a);
    FUZZ_CHECK(!(a_newer && b_newer));
    FUZZ_CHECK(a_newer || b_newer || same_parts(a, b));

    bool small = true;
    for (int i = 0; i < 3; ++i)
        small = small && a.parts[i].size() <= 18 && b.parts[i].size() <= 18;
    if (!small)
        return;
    int order = 0;
    for (int i = 0; i < 3 && order == 0; ++i)
        order = compare_small(a.parts[i], b.parts[i]);
    FUZZ_CHECK(a_newer == (order > 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Two versions, before and after the first NUL byte, to compare with each other.
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const int split = bytes.indexOf('\0');
    const QString first = QString::fromUtf8(split < 0 ? bytes : bytes.left(split));
    const QString second = split < 0 ? QString() : QString::fromUtf8(bytes.mid(split + 1));

    check_one(first);
    check_one(second);
    const std::optional<VersionTriple> a = parse_version(first);
    const std::optional<VersionTriple> b = parse_version(second);
    if (a && b)
        check_order(*a, *b);
    return 0;
}
