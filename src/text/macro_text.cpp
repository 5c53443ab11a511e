/*
 * Turns text with backslash escapes into bytes in a single pass. Plain stretches are copied as
 * UTF-8, each escape adds one byte, and the first bad escape ends the pass with a reason and no
 * bytes.
 */
#include "text/macro_text.h"

namespace {

int hex_digit_value(QChar digit)
{
    const char16_t unit = digit.unicode();
    if (unit >= u'0' && unit <= u'9')
        return unit - u'0';
    if (unit >= u'a' && unit <= u'f')
        return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F')
        return unit - u'A' + 10;
    return -1;
}

} // namespace

std::optional<QByteArray> macro_text_bytes(const QString &text, QString *failure)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    // Plain text between escapes goes out as UTF-8 in one piece, so a
    // character outside ASCII is never cut.
    int plain_start = 0;
    const auto flush_plain = [&](int end) {
        if (end > plain_start)
            bytes += text.mid(plain_start, end - plain_start).toUtf8();
    };
    const auto fail = [failure](const QString &why) -> std::optional<QByteArray> {
        if (failure)
            *failure = why;
        return std::nullopt;
    };
    for (int at = 0; at < text.size(); ++at) {
        if (text.at(at) != u'\\')
            continue;
        flush_plain(at);
        // Positions in messages count from 1: for "ab\" the backslash is at index 2 and reported
        // as character 3.
        if (at + 1 >= text.size())
            return fail(QStringLiteral("a lone \\ at character %1").arg(at + 1));
        const QChar kind = text.at(at + 1);
        int length = 2;
        if (kind == u'r') {
            bytes += '\r';
        } else if (kind == u'n') {
            bytes += '\n';
        } else if (kind == u't') {
            bytes += '\t';
        } else if (kind == u'\\') {
            bytes += '\\';
        } else if (kind == u'x') {
            // A digit past the end of the text counts as -1, so a cut-off escape fails like a
            // wrong digit.
            const int high = at + 2 < text.size() ? hex_digit_value(text.at(at + 2)) : -1;
            const int low = at + 3 < text.size() ? hex_digit_value(text.at(at + 3)) : -1;
            if (high < 0 || low < 0)
                return fail(QStringLiteral("\\x without two hex digits at character %1").arg(at + 1));
            // The byte goes out as it is, not as UTF-8: "\x41" gives 4 * 16 + 1 = 65, and "\xE9"
            // stays one byte.
            bytes += char(high * 16 + low);
            length = 4;
        } else {
            return fail(QStringLiteral("unknown escape \\%1 at character %2").arg(kind).arg(at + 1));
        }
        // The loop's own ++at adds the last step. Skipping the whole escape also keeps the second
        // half of "\\" from starting a new one.
        at += length - 1;
        plain_start = at + 1;
    }
    flush_plain(text.size());
    return bytes;
}
