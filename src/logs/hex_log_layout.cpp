#include "logs/hex_log_layout.h"

#include "logs/stream_search.h"

#include "text/hex_line.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

HexLogLayout::HexLogLayout() : LogLayout(1) {}

// Places are measured with the text layout a text edit uses, one byte value
// at a time, so pairs, TABs and wrap points fall exactly where a text edit
// puts them. Each pair starts on a tab stop (the line starts at one, and a
// TAB ends on one), so a byte value always takes the same number of stops:
// placing and wrapping a hex line is integer arithmetic.
void HexLogLayout::measure_font()
{
    space_advance = QFontMetricsF(text_font).horizontalAdvance(QLatin1Char(' '));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(tab_distance);
    static const char digits[] = "0123456789ABCDEF";
    for (int digit = 0; digit < 16; ++digit) {
        digit_texts[size_t(digit)] = QStaticText(QString(QLatin1Char(digits[digit])));
        digit_texts[size_t(digit)].setTextFormat(Qt::PlainText);
        digit_texts[size_t(digit)].prepare(QTransform(), text_font);
    }
    qint64 all_stops = 0;
    for (int byte = 0; byte < 256; ++byte) {
        const QString pair = QString(QLatin1Char(digits[byte >> 4])) + QLatin1Char(digits[byte & 0xF]);
        QTextLayout layout(pair + QLatin1Char('\t'), text_font);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(1e6);
        layout.endLayout();
        first_digit_advance[size_t(byte)] = line.cursorToX(1);
        pair_advance[size_t(byte)] = line.cursorToX(2);
        pair_stops[size_t(byte)] = std::max<qint64>(1, qRound64(line.cursorToX(3) / tab_stop()));
        all_stops += pair_stops[size_t(byte)];
        pair_texts[size_t(byte)] = QStaticText(pair);
        pair_texts[size_t(byte)].setTextFormat(Qt::PlainText);
        pair_texts[size_t(byte)].prepare(QTransform(), text_font);
    }
    average_advance = qreal(all_stops) / 256 * tab_stop();
}

qreal HexLogLayout::tab_stop() const
{
    return tab_spacing();
}

void HexLogLayout::feed_chunk(const ChunkRecord &record, const LogDecorations &, ParagraphSink &sink, bool wrap_now) const
{
    if (record.size <= 0)
        return;
    sink.extend_last(record.data, record.size, wrap_now, false);
    sink.add_paragraph();
}

void HexLogLayout::feed_note(const ChunkRecord &record, const LogDecorations &shown, ParagraphSink &sink, bool wrap_now) const
{
    // A line of its own, as a received chunk is.
    feed_chunk(record, shown, sink, wrap_now);
}

void HexLogLayout::clear()
{
    LogLayout::clear();
    first_coloured_chunk = 0;
}

bool HexLogLayout::wrap(const UnitSource &units, qint64 from, qint64 until, std::vector<qint64> &line_starts,
                         std::vector<ParagraphStore::TallLine> &) const
{
    // The line's width as the text layout keeps it, in 64ths of a pixel.
    const qreal width = std::round(this->width() * 64) / 64;
    const qreal stop = tab_stop();
    const qint64 length = units.length();
    qint64 stops = 0;
    for (qint64 index = from; index < length;) {
        // Read a run at a time: the bytes may lie in pieces.
        const qint64 run_start = index;
        const qint64 run_end = std::min(length, index + 4096);
        const auto *bytes = reinterpret_cast<const unsigned char *>(units.run(run_start, run_end));
        for (; index < run_end; ++index) {
            const unsigned char byte = bytes[index - run_start];
            if (stops > 0 && stops * stop + pair_advance[byte] > width) {
                line_starts.push_back(index);
                if (index >= until)
                    return false;
                stops = 0;
            }
            stops += pair_stops[byte];
        }
    }
    return true;
}

qint64 HexLogLayout::paragraph_start(qint64 paragraph) const
{
    return 3 * store.start(paragraph);
}

qint64 HexLogLayout::paragraph_length(qint64 paragraph) const
{
    // The line feed after the last byte is the paragraph's break.
    return std::max<qint64>(0, 3 * store.length(paragraph) - 1);
}

QByteArray HexLogLayout::bytes(qint64 paragraph, qint64 from, qint64 to) const
{
    if (const char *units = store.contiguous_units(paragraph, from, to))
        return QByteArray::fromRawData(units, int(to - from));
    QByteArray copied(int(to - from), Qt::Uninitialized);
    store.copy_units(paragraph, from, to, copied.data());
    return copied;
}

QString HexLogLayout::paragraph_text(qint64 paragraph) const
{
    if (store.length(paragraph) == 0)
        return QString();
    QString line = hex_line(bytes(paragraph, 0, store.length(paragraph)));
    line.chop(1);
    return line;
}

QString HexLogLayout::paragraph_part(qint64 paragraph, qint64 from, qint64 to) const
{
    const qint64 length = store.length(paragraph);
    const qint64 first_byte = std::clamp<qint64>(from / 3, 0, length);
    const qint64 end_byte = std::clamp<qint64>((to + 2) / 3, first_byte, length);
    if (first_byte == end_byte)
        return QString();
    QString pairs = hex_line(bytes(paragraph, first_byte, end_byte));
    // The line feed after the last pair is the paragraph break; a pair
    // inside the paragraph has its TAB.
    pairs.chop(1);
    if (end_byte < length)
        pairs += QLatin1Char('\t');
    return pairs.mid(int(from - 3 * first_byte), int(to - from));
}

qint64 HexLogLayout::unit_of(qint64 paragraph, qint64 offset) const
{
    return std::min<qint64>(offset / 3, store.length(paragraph) - 1);
}

QColor HexLogLayout::foreground_at(qint64 position) const
{
    if (position < 0 || position >= end_position())
        return QColor();
    const qint64 paragraph = paragraph_at(position);
    return colour_run(paragraph, position - paragraph_start(paragraph), position + 1).first;
}

QColor HexLogLayout::note_colour(qint64 paragraph) const
{
    const RecordKind kind = look_of(paragraph).kind;
    return kind == RecordKind::sent ? sent_colour() : kind == RecordKind::event ? event_colour() : QColor();
}

// A pair and the TAB after it share a colour.
std::pair<QColor, qint64> HexLogLayout::colour_run(qint64 paragraph, qint64 offset, qint64 limit) const
{
    if (const QColor note = note_colour(paragraph); note.isValid())
        return {note, limit};
    if (paragraph < first_coloured_chunk)
        return {QColor(), limit};
    const qint64 byte_in_line = offset / 3;
    return {byte_in_line % 2 == 0 ? QColor(0, 0, 0) : QColor(0x80, 0x80, 0x80), std::min(limit, 3 * byte_in_line + 3)};
}

std::vector<HexLogLayout::PairPlace> HexLogLayout::pair_places(qint64 paragraph, qint64 line) const
{
    const auto [begin, end] = line_units(paragraph, line);
    const QByteArray line_bytes = bytes(paragraph, begin, end);
    const auto *chunk = reinterpret_cast<const unsigned char *>(line_bytes.constData());
    std::vector<PairPlace> places;
    places.reserve(size_t(end - begin));
    qint64 stops = 0;
    for (qint64 byte = begin; byte < end; ++byte) {
        const unsigned char value = chunk[byte - begin];
        places.push_back({byte, stops * tab_stop(), value});
        stops += pair_stops[value];
    }
    return places;
}

void HexLogLayout::paint_line(QPainter &painter, qint64 paragraph, qint64 line, QPointF origin, const Marks &marks) const
{
    const std::vector<PairPlace> places = pair_places(paragraph, line);
    if (places.empty())
        return;
    const qint64 chunk_length = store.length(paragraph);
    const qint64 paragraph_position = paragraph_start(paragraph);
    const qint64 begin = paragraph_position + 3 * places.front().byte;
    const qint64 end = paragraph_position + 3 * (places.back().byte + 1);
    const int height = line_height();

    // Left and right edge of character `position` of this line.
    const auto span = [&](qint64 position) -> std::pair<qreal, qreal> {
        const qint64 character = position - paragraph_position;
        const size_t index = size_t(character / 3 - places.front().byte);
        const PairPlace &place = places[index];
        const unsigned char byte = place.value;
        const qreal digits_end = place.x + pair_advance[byte];
        switch (character % 3) {
        case 0:
            return {place.x, place.x + first_digit_advance[byte]};
        case 1:
            return {place.x + first_digit_advance[byte], digits_end};
        default:
            if (index + 1 < places.size())
                return {digits_end, places[index + 1].x};
            return {digits_end, place.byte + 1 < chunk_length ? place.x + pair_stops[byte] * tab_stop()
                                                              : digits_end + space_advance};
        }
    };
    const auto fill = [&](Range range, const QBrush &brush) {
        for (qint64 position = std::max(range.first, begin); position < std::min(range.second, end); ++position) {
            const auto [left, right] = span(position);
            painter.fillRect(QRectF(origin.x() + left, origin.y(), right - left, height), brush);
        }
    };
    for (const Range &range : marks.highlights)
        fill(range, marks.highlight_colour);
    fill(marks.selection, marks.palette->brush(QPalette::Highlight));

    const bool coloured = paragraph >= first_coloured_chunk;
    const QColor black("black");
    const QColor gray("gray");
    const QColor note = note_colour(paragraph);
    const QColor plain = marks.palette->color(QPalette::Text);
    const QColor selected_colour = marks.palette->color(QPalette::HighlightedText);
    const auto selected = [&](qint64 position) { return marks.selection.first <= position && position < marks.selection.second; };
    for (const PairPlace &place : places) {
        const qint64 digits = paragraph_position + 3 * place.byte;
        const QColor &own_colour = note.isValid() ? note : !coloured ? plain : place.byte % 2 == 0 ? black : gray;
        const unsigned char value = place.value;
        const bool first_selected = selected(digits);
        if (first_selected == selected(digits + 1)) {
            painter.setPen(first_selected ? selected_colour : own_colour);
            painter.drawStaticText(QPointF(origin.x() + place.x, origin.y()), pair_texts[value]);
            continue;
        }
        // Half a pair selected: each digit in its own colour, as a text
        // edit draws each character.
        painter.setPen(first_selected ? selected_colour : own_colour);
        painter.drawStaticText(QPointF(origin.x() + place.x, origin.y()), digit_texts[value >> 4]);
        painter.setPen(first_selected ? own_colour : selected_colour);
        painter.drawStaticText(QPointF(origin.x() + place.x + first_digit_advance[value], origin.y()), digit_texts[value & 0xF]);
    }
}

qint64 HexLogLayout::position_in_line(qint64 paragraph, qint64 line, qreal x) const
{
    const std::vector<PairPlace> places = pair_places(paragraph, line);
    const qint64 paragraph_position = paragraph_start(paragraph);
    if (places.empty())
        return paragraph_position;
    for (size_t index = 0; index < places.size(); ++index) {
        const PairPlace &place = places[index];
        const unsigned char byte = place.value;
        const qreal first = first_digit_advance[byte];
        const qreal digits = pair_advance[byte];
        const qreal next = index + 1 < places.size() ? places[index + 1].x : place.x + pair_stops[byte] * tab_stop();
        if (x >= next)
            continue;
        const qint64 digit_position = paragraph_position + 3 * place.byte;
        if (x < place.x + first / 2)
            return digit_position;
        if (x < place.x + first + (digits - first) / 2)
            return digit_position + 1;
        if (x < digits + place.x + (next - place.x - digits) / 2)
            return digit_position + 2;
        return digit_position + 3;
    }
    return paragraph_position + 3 * (places.back().byte + 1) - 1;
}

qreal HexLogLayout::x_in_line(qint64 paragraph, qint64 line, qint64 position) const
{
    const std::vector<PairPlace> places = pair_places(paragraph, line);
    if (places.empty())
        return 0;
    const qint64 character = position - paragraph_start(paragraph);
    const qint64 byte = std::clamp<qint64>(character / 3, places.front().byte, places.back().byte + 1);
    if (byte > places.back().byte) {
        const PairPlace &last = places.back();
        return last.x + pair_stops[last.value] * tab_stop();
    }
    const PairPlace &place = places[size_t(byte - places.front().byte)];
    const unsigned char value = place.value;
    switch (character - 3 * byte) {
    case 0:
        return place.x;
    case 1:
        return place.x + first_digit_advance[value];
    default:
        return place.x + pair_advance[value];
    }
}

std::unique_ptr<StreamSearch> HexLogLayout::stream_search(const QString &term, SearchFindings &findings) const
{
    return std::make_unique<HexStreamSearch>(term, findings);
}
