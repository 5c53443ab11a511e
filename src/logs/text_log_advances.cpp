// Letters whose advance in a line is known without laying the line out: a
// line of them that fits the width is one line, and most received lines are.

#include "logs/text_log_layout.h"

#include "text/paragraph_break.h"

#include <QFontMetricsF>
#include <QtMath>

#include <algorithm>
#include <utility>

qreal TextLogLayout::plain_advance(char16_t unit) const
{
    if (unit >= 0x20 && unit <= 0x7E)
        return ascii_advance[unit];
    if (plain_advances.empty())
        plain_advances.assign(0x10000, unmeasured);
    float &known = plain_advances[unit];
    if (known == unmeasured)
        known = float(measure_plain_advance(unit));
    return known;
}

qreal TextLogLayout::tab_advance(qreal x) const
{
    // As a text layout computes it, in 64ths of a pixel: on to the first
    // stop after `x`, the stops tab_spacing() apart.
    const qint64 stop = std::max<qint64>(1, qRound64(tab_pixels * 64));
    const qint64 at = qRound64(x * 64);
    return qreal((at + stop) / stop * stop - at) / 64;
}

namespace {

// The width and height of one line of `text` in `font`.
std::pair<qreal, qreal> measure_line(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1 << 20);
    const bool one_line = !layout.createLine().isValid();
    layout.endLayout();
    return one_line ? std::pair<qreal, qreal>(line.naturalTextWidth(), line.height()) : std::pair<qreal, qreal>(-1, -1);
}

} // namespace

// A letter is plain where a line of plain letters is as wide as the sum of
// their advances: left to right, no joining, combining, reordering, breaking
// or special width (TAB, soft hyphen, line separator, inline object), from
// the log's own font or, for a control character, from the same font with
// the letters of any script around it. Kerning and ligatures that the font
// may apply are left to it, as for ASCII.
qreal TextLogLayout::measure_plain_advance(char16_t unit) const
{
    if (QChar::isSurrogate(unit) || is_paragraph_break(unit) || unit == 0xFFFC)
        return not_plain;
    const QChar letter(unit);
    const bool control = letter.category() == QChar::Other_Control;
    switch (letter.category()) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Separator_Space:
        return not_plain;
    default:
        break;
    }
    switch (letter.direction()) {
    case QChar::DirL:
    case QChar::DirEN:
    case QChar::DirES:
    case QChar::DirET:
    case QChar::DirCS:
    case QChar::DirON:
        break;
    case QChar::DirBN:
    case QChar::DirB:
    case QChar::DirS:
    case QChar::DirWS:
        // Controls that separate no more than a line of left-to-right
        // letters shows, as measured below; the TAB is measured in place.
        if (!control || unit == u'\t')
            return not_plain;
        break;
    default:
        return not_plain;
    }
    switch (letter.script()) {
    case QChar::Script_Common:
    case QChar::Script_Latin:
    case QChar::Script_Greek:
    case QChar::Script_Cyrillic:
    case QChar::Script_Armenian:
    case QChar::Script_Georgian:
        break;
    default:
        return not_plain;
    }
    if (!control) {
        // A letter of the log's own font is drawn in it, with its height.
        if (!own_font.isValid() || !own_font.supportsCharacter(letter))
            return not_plain;
        return QFontMetricsF(text_font).horizontalAdvance(letter);
    }
    // A control character is in few fonts: it is drawn from the fallback
    // font that the letters around it choose, so it is measured among
    // letters of each script a plain line holds, and alone.
    const auto [alone_width, alone_height] = measure_line(QString(letter), text_font);
    if (alone_width < 0 || alone_height != measure_line(QStringLiteral("x"), text_font).second)
        return not_plain;
    for (const char16_t around : {u'x', u'\u03B1', u'\u0431', u'\u0561', u'\u10D0', u'!'}) {
        const QString pair(2, QChar(around));
        const auto [pair_width, pair_height] = measure_line(pair, text_font);
        const auto [width, height] = measure_line(pair.left(1) + letter + pair.right(1), text_font);
        if (pair_width < 0 || width < 0 || height != pair_height || !qFuzzyCompare(1 + width - pair_width, 1 + alone_width))
            return not_plain;
    }
    return alone_width;
}
