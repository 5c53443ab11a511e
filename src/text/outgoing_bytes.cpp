/*
 * Replaces pasted line breaks with a visible mark and, on sending, splits at that mark to build
 * the bytes for the link.
 */
#include "text/outgoing_bytes.h"

#include "text/hex_byte_list.h"

#include <QStringList>

QString mark_line_breaks(const QString &pasted)
{
    QString marked = pasted;
    // The pair goes first, or one CR LF would become two marks.
    marked.replace(QLatin1String("\r\n"), QString(QChar(line_break_mark)));
    marked.replace(QLatin1Char('\r'), QChar(line_break_mark));
    marked.replace(QLatin1Char('\n'), QChar(line_break_mark));
    return marked;
}

std::optional<QByteArray> outgoing_bytes(const QString &line, const OutgoingForm &form)
{
    const QStringList lines = line.split(QChar(line_break_mark));
    QByteArray between = form.line_ending;
    if (between.isEmpty() && !form.hex)
        between = "\n";
    QByteArray bytes;
    for (int index = 0; index < lines.size(); ++index) {
        if (index > 0)
            bytes += between;
        if (!form.hex) {
            bytes += lines[index].toUtf8();
            continue;
        }
        const std::optional<QByteArray> parsed =
            form.compact_hex ? parse_compact_hex_byte_list(lines[index]) : parse_hex_byte_list(lines[index]);
        if (!parsed)
            return std::nullopt;
        bytes += *parsed;
    }
    // The last line gets only the configured ending, not the LF fallback: a, mark, b without an
    // ending gives "a\nb".
    return bytes + form.line_ending;
}
