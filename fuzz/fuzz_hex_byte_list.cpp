// Hex byte lists: rendering and parsing agree with each other and with the
// token grammar written out as a regular expression.
#include "fuzz_check.h"
#include "text/hex_byte_list.h"

#include <QRegularExpression>

#include <cstddef>
#include <cstdint>

namespace {

const QString white_space = QStringLiteral(
    "[\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]");

// The same rule stated independently: one token, then its value by Qt.
std::optional<quint8> reference_token(const QString &token)
{
    static const QRegularExpression grammar(
        QStringLiteral("\\A([+-]?)(?:0[xX]_?)?([0-9a-fA-F](?:_?[0-9a-fA-F])*)\\z"));
    const QRegularExpressionMatch match = grammar.match(token);
    if (!match.hasMatch())
        return std::nullopt;
    QString digits = match.captured(2).remove(QLatin1Char('_'));
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    if (digits.size() > 2)
        return std::nullopt;
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    FUZZ_CHECK(ok);
    if (match.captured(1) == QLatin1String("-") && value != 0)
        return std::nullopt;
    return quint8(value);
}

std::optional<QByteArray> reference_parse(const QString &text)
{
    static const QRegularExpression separator(white_space + QStringLiteral("+"));
    QByteArray bytes;
    for (const QString &token : text.split(separator, Qt::SkipEmptyParts)) {
        const std::optional<quint8> byte = reference_token(token);
        if (!byte)
            return std::nullopt;
        bytes.append(char(*byte));
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));

    // Any bytes render to a list that parses back to the same bytes.
    const QString rendered = render_hex_byte_list(bytes);
    FUZZ_CHECK(rendered.size() == (bytes.isEmpty() ? 0 : bytes.size() * 5 - 1));
    const std::optional<QByteArray> back = parse_hex_byte_list(rendered);
    FUZZ_CHECK(back && *back == bytes);

    // Any text: parsing agrees with the reference, and an accepted list renders
    // and parses again to the same bytes.
    const QString text = QString::fromUtf8(bytes.constData(), bytes.size());
    const std::optional<QByteArray> parsed = parse_hex_byte_list(text);
    FUZZ_CHECK(parsed == reference_parse(text));
    if (parsed) {
        const std::optional<QByteArray> again = parse_hex_byte_list(render_hex_byte_list(*parsed));
        FUZZ_CHECK(again && *again == *parsed);
    }
    return 0;
}
