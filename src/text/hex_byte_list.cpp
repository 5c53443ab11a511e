/*
 * Converts bytes to hexadecimal text and back. Both parsers cut the text into tokens and read
 * single bytes through parse_hex_token; the compact one first looks for runs of digit pairs and
 * keeps track of separators. The first bad token ends the parse without a result, so bytes
 * gathered before it are never handed out.
 */
#include "text/hex_byte_list.h"

#include "text/digit_scanner.h"

#include <algorithm>

namespace {

// One token: [sign] [0x|0X [_]] hex digits with single underscores between
// them. An underscore may follow the prefix, as in the integer literals of
// common scripting languages ("0x_FF"), but never starts a bare token.
std::optional<quint8> parse_hex_token(const char16_t *p, const char16_t *end)
{
    const bool negative = skip_sign(p, end);
    if (end - p >= 2 && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
        p += 2;
        if (p < end && *p == u'_')
            ++p;
    }
    unsigned value = 0;
    // Refusing a digit as soon as the value passes 255 also keeps it from overflowing on long
    // input: "100" goes 1, 16, 256 and stops there. Leading zeros do no harm.
    p = scan_digit_run(p, end, 16, [&value](int digit) {
        value = value * 16 + unsigned(digit);
        return value <= 255;
    });
    // Null means no digit was found ("0x", "+") or the value grew too large; a position before the
    // end means a stray unit, as in "1G" or "1__2".
    if (!p || p != end)
        return std::nullopt;
    // "-0" still reads as 0.
    if (negative && value != 0)
        return std::nullopt;
    return quint8(value);
}

// A bare run of digits, as a compact token: pairs of digits, one byte each.
bool append_digit_pairs(const char16_t *p, const char16_t *end, QByteArray &bytes)
{
    if ((end - p) % 2 != 0)
        return false;
    // The caller has checked that every unit is a hex digit, so digit_value cannot give -1 here.
    // "4865" becomes 0x48, 0x65.
    for (; p < end; p += 2)
        bytes.append(char(digit_value(p[0], 16) * 16 + digit_value(p[1], 16)));
    return true;
}

// One or two digits are left to parse_hex_token, so "7" is a byte and not an odd run. A prefix,
// sign or underscore also rules a run out.
bool is_bare_digit_run(const char16_t *p, const char16_t *end)
{
    return end - p >= 3 && std::all_of(p, end, [](char16_t unit) { return digit_value(unit, 16) >= 0; });
}

bool is_compact_separator(char16_t unit)
{
    return unit == u',' || unit == u':';
}

} // namespace

QString render_hex_byte_list(const QByteArray &bytes)
{
    static const char16_t digits[] = u"0123456789ABCDEF";
    if (bytes.isEmpty())
        return QString();
    // Four units per byte and a space between bytes: 3 bytes take 14. The buffer starts
    // uninitialized, so the loop must fill exactly this many.
    QString text(bytes.size() * 5 - 1, Qt::Uninitialized);
    auto *out = reinterpret_cast<char16_t *>(text.data());
    for (int i = 0; i < bytes.size(); ++i) {
        const auto byte = quint8(bytes[i]);
        if (i > 0)
            *out++ = u' ';
        *out++ = u'0';
        *out++ = u'x';
        *out++ = digits[byte >> 4];
        *out++ = digits[byte & 0xF];
    }
    return text;
}

std::optional<QByteArray> parse_hex_byte_list(const QString &text)
{
    QByteArray bytes;
    const auto *p = reinterpret_cast<const char16_t *>(text.constData());
    const auto *end = p + text.size();
    while (p < end) {
        if (is_white_space(*p)) {
            ++p;
            continue;
        }
        const char16_t *token_end = p;
        while (token_end < end && !is_white_space(*token_end))
            ++token_end;
        const std::optional<quint8> byte = parse_hex_token(p, token_end);
        if (!byte)
            return std::nullopt;
        bytes.append(char(*byte));
        p = token_end;
    }
    return bytes;
}

std::optional<QByteArray> parse_compact_hex_byte_list(const QString &text)
{
    QByteArray bytes;
    const auto *p = reinterpret_cast<const char16_t *>(text.constData());
    const auto *end = p + text.size();
    // A separator needs a token on either side of it.
    bool after_token = false;
    bool after_separator = false;
    while (p < end) {
        if (is_white_space(*p)) {
            ++p;
            continue;
        }
        if (is_compact_separator(*p)) {
            // Refuses a separator at the start or right after another one. White space changes
            // neither flag, so "41 , 42" passes and "41, ,42" fails.
            if (!after_token || after_separator)
                return std::nullopt;
            after_separator = true;
            ++p;
            continue;
        }
        const char16_t *token_end = p;
        while (token_end < end && !is_white_space(*token_end) && !is_compact_separator(*token_end))
            ++token_end;
        // The run test must come first, because parse_hex_token would accept some runs as one
        // number: "0041" is the two bytes 00 41 here, but the single byte 0x41 in
        // parse_hex_byte_list.
        if (is_bare_digit_run(p, token_end)) {
            if (!append_digit_pairs(p, token_end, bytes))
                return std::nullopt;
        } else if (const std::optional<quint8> byte = parse_hex_token(p, token_end)) {
            bytes.append(char(*byte));
        } else {
            return std::nullopt;
        }
        after_token = true;
        after_separator = false;
        p = token_end;
    }
    // "41," fails here, while empty text sets no flag and gives an empty sequence.
    if (after_separator)
        return std::nullopt;
    return bytes;
}
