#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The mark a line break pasted into the one-line send line shows as.
constexpr char16_t line_break_mark = u'\u23CE';

// The pasted text with each line break (CR LF, CR or LF) shown as the mark.
QString mark_line_breaks(const QString &pasted);

struct OutgoingForm
{
    bool hex = false;
    QByteArray line_ending;
    // Hex also in the compact forms (see parse_compact_hex_byte_list).
    bool compact_hex = false;
};

// What one press of Send puts on the link for the send line's text: the
// text as UTF-8, or its hex byte list, then the line ending. A text holding
// marked line breaks is sent a line at a time, each line followed by the
// line ending; with no line ending a text line is followed by the LF that
// was pasted, while hex lines simply join. Empty if the hex does not parse.
std::optional<QByteArray> outgoing_bytes(const QString &line, const OutgoingForm &form);
