#include "logs/hex_log_layout.h"

#include "logs/model/hex_line_feed.h"

#include "logs/stream_search.h"

#include "text/hex_line.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// A paragraph shows its time's units a character each, then each byte as
// three: two digits and the TAB or line feed after them.
qint64 unit_at_character(qint64 time, qint64 character)
{
    return character < time ? character : time + (character - time) / 3;
}

qint64 character_of_unit(qint64 time, qint64 unit)
{
    return unit < time ? unit : time + 3 * (unit - time);
}

// Printable ASCII as itself, every other byte as a dot.
QChar printable_character(unsigned char byte)
{
    return byte >= 0x20 && byte < 0x7F ? QChar(byte) : QLatin1Char('.');
}

} // namespace

HexLogLayout::HexLogLayout() : LogLayout(1)
{
    // Hex lines wrap by arithmetic: a block of 32 K bytes read back is
    // wrapped in well under a millisecond, and a session of short chunks
    // keeps a quarter of the block summaries.
    store.set_block_units(32 * 1024);
}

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
    const auto measure = [&](const QString &text, const auto &read) {
        QTextLayout layout(text, text_font);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(1e6);
        layout.endLayout();
        read(line);
    };
    // Times differ in their digits only, which the fonts of logs draw all
    // equally wide.
    const QString time_sample = QStringLiteral("00:00:00.000 +00000.000 ms ");
    measure(time_sample, [&](const QTextLine &line) {
        for (int character = 0; character <= HexLineFeed::gap_time_length; ++character)
            time_x[size_t(character)] = line.cursorToX(character);
    });
    qint64 all_stops = 0;
    for (int byte = 0; byte < 256; ++byte) {
        const QString pair = QString(QLatin1Char(digits[byte >> 4])) + QLatin1Char(digits[byte & 0xF]);
        measure(pair + QLatin1Char('\t'), [&](const QTextLine &line) {
            first_digit_advance[size_t(byte)] = line.cursorToX(1);
            pair_advance[size_t(byte)] = line.cursorToX(2);
            pair_stops[size_t(byte)] = std::max<qint64>(1, qRound64(line.cursorToX(3) / tab_stop()));
        });
        all_stops += pair_stops[size_t(byte)];
        pair_texts[size_t(byte)] = QStaticText(pair);
        pair_texts[size_t(byte)].setTextFormat(Qt::PlainText);
        pair_texts[size_t(byte)].prepare(QTransform(), text_font);
    }
    average_advance = qreal(all_stops) / 256 * tab_stop();
    const QFontMetricsF metrics(text_font);
    qreal all_characters = 0;
    for (int byte = 0; byte < 256; ++byte) {
        character_advance[size_t(byte)] = metrics.horizontalAdvance(printable_character(static_cast<unsigned char>(byte)));
        all_characters += character_advance[size_t(byte)];
    }
    average_character_advance = all_characters / 256;
}

bool HexLogLayout::set_printable_characters(bool shown)
{
    if (shown == printable_shown)
        return false;
    printable_shown = shown;
    line_index.forget_wraps();
    return true;
}

qreal HexLogLayout::line_width() const
{
    // As the text layout keeps it, in 64ths of a pixel.
    return std::round(width() * 64) / 64;
}

qreal HexLogLayout::tab_stop() const
{
    return tab_spacing();
}

void HexLogLayout::feed_record(const ChunkRecord &record, ParagraphSink &sink, bool wrap_now) const
{
    feed_line(record, sink, wrap_now, live_rule);
}

void HexLogLayout::feed_again(const ChunkRecord &record, ParagraphSink &sink, QByteArray &rule_state) const
{
    HexLineFeed::State state = HexLineFeed::State::restored(rule_state);
    feed_line(record, sink, false, state);
    rule_state = state.saved();
}

void HexLogLayout::feed_line(const ChunkRecord &record, ParagraphSink &sink, bool wrap_now, HexLineFeed::State &state) const
{
    HexLineFeed::Line line;
    if (!HexLineFeed(decoration_timeline()).line_of(record, line, state))
        return;
    // A line of its own after whatever the last one holds.
    if (line.starts_line && !sink.last_is_empty())
        sink.add_paragraph();
    // Live, the paragraphs that begin with a time are noted as they begin;
    // a block read back finds them noted.
    if (line.starts_line && &sink == &line_index)
        note_line_start(store.count() - 1, line.time_length);
    if (line.timed)
        sink.extend_last(line.time.data(), qint64(line.time_length), wrap_now, false);
    sink.extend_last(line.data, line.size, wrap_now, false);
    if (line.ends_line)
        sink.add_paragraph();
}

void HexLogLayout::note_line_start(qint64 paragraph, int time_length) const
{
    const TimeRun *last = time_runs.empty() ? nullptr : &time_runs.back();
    if (last && last->first_paragraph == paragraph) {
        // A record that filled nothing left its paragraph to this one.
        time_runs.pop_back();
        last = time_runs.empty() ? nullptr : &time_runs.back();
    }
    if ((last ? last->time_length : 0) != time_length)
        time_runs.push_back({paragraph, time_length, time_units_before(paragraph)});
}

const HexLogLayout::TimeRun *HexLogLayout::run_of(qint64 paragraph) const
{
    const auto run = std::upper_bound(time_runs.begin(), time_runs.end(), paragraph,
                                      [](qint64 value, const TimeRun &run) { return value < run.first_paragraph; });
    return run == time_runs.begin() ? nullptr : &*std::prev(run);
}

qint64 HexLogLayout::time_length(qint64 paragraph) const
{
    const TimeRun *run = run_of(paragraph);
    return run ? run->time_length : 0;
}

qint64 HexLogLayout::time_units(qint64 paragraph) const
{
    const qint64 length = time_length(paragraph);
    if (length == 0)
        return 0;
    // Every paragraph but the last holds its whole time and its bytes (one
    // chunk, or the chunks of one frame by idle gap).
    if (paragraph + 1 < store.count())
        return length;
    return std::min<qint64>(length, store.length(paragraph));
}

qint64 HexLogLayout::time_units_before(qint64 paragraph) const
{
    const TimeRun *run = run_of(paragraph);
    if (!run)
        return 0;
    return run->time_units_before + (paragraph - run->first_paragraph) * run->time_length;
}

void HexLogLayout::clear()
{
    LogLayout::clear();
    first_coloured_chunk = 0;
    time_runs.clear();
    live_rule = HexLineFeed::State();
}

bool HexLogLayout::wrap(const UnitSource &units, qint64 from, qint64 until, std::vector<qint64> &line_starts,
                         std::vector<ParagraphWraps::TallLine> &) const
{
    const qreal width = line_width();
    const qreal stop = tab_stop();
    const qint64 length = units.length();
    // A chunk's paragraph is never split between blocks (each record ends
    // its paragraph, and blocks close at a paragraph break or a chunk's
    // start): its time, if shown, is its first units.
    const qint64 time_chars = units.paragraph() >= 0 ? time_length(units.paragraph()) : 0;
    const qint64 time = units.first() == 0 ? std::min<qint64>(time_chars, length) : 0;
    // Where the first pair starts, when it follows the time on its line.
    qreal after_time = -1;
    if (from < time) {
        // The time is one word and its space: the word is broken anywhere
        // where it is wider than the line, as a text edit breaks it.
        qint64 line_begin = from;
        for (qint64 character = from + 1; character < std::min<qint64>(time, time_chars - 1); ++character) {
            if (time_x[size_t(character + 1)] - time_x[size_t(line_begin)] <= width)
                continue;
            line_starts.push_back(character);
            if (character >= until)
                return false;
            line_begin = character;
        }
        after_time = time_x[size_t(time)] - time_x[size_t(line_begin)];
    }
    qint64 stops = 0;
    // Beside the pairs, the printable column of the line's bytes so far.
    qreal column = 0;
    for (qint64 index = std::max(from, time); index < length;) {
        // Read a run at a time: the bytes may lie in pieces.
        const qint64 run_start = index;
        const qint64 run_end = std::min(length, index + 4096);
        const auto *bytes = reinterpret_cast<const unsigned char *>(units.run(run_start, run_end));
        for (; index < run_end; ++index) {
            const unsigned char byte = bytes[index - run_start];
            const bool first_after_time = index == time && after_time >= 0;
            if (printable_shown) {
                // The column starts at the stop after the last pair and
                // must fit as well.
                const qreal own = character_advance[byte];
                if (first_after_time && stops_after(after_time, byte) * stop + own <= width) {
                    stops = stops_after(after_time, byte);
                    column = own;
                    continue;
                }
                if (first_after_time || (stops > 0 && (stops + pair_stops[byte]) * stop + column + own > width)) {
                    line_starts.push_back(index);
                    if (index >= until)
                        return false;
                    stops = 0;
                    column = 0;
                }
                stops += pair_stops[byte];
                column += own;
                continue;
            }
            if (first_after_time && after_time + pair_advance[byte] <= width) {
                stops = stops_after(after_time, byte);
                continue;
            }
            if (first_after_time || (stops > 0 && stops * stop + pair_advance[byte] > width)) {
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

qreal HexLogLayout::time_text_end(const TimeOnLine &line_time) const
{
    // A space that ends a wrapped line counts only where it fits.
    const qreal end = time_x[size_t(line_time.end)] - line_time.x;
    if (line_time.end == line_time.length && end > line_width())
        return time_x[size_t(line_time.end - 1)] - line_time.x;
    return end;
}

qint64 HexLogLayout::stops_after(qreal x, unsigned char byte) const
{
    // A TAB ends on the first stop past the pair's digits.
    return qint64(std::floor((x + pair_advance[byte]) / tab_stop())) + 1;
}

HexLogLayout::TimeOnLine HexLogLayout::time_on_line(qint64 paragraph, qint64 line) const
{
    const qint64 time = time_units(paragraph);
    if (time == 0)
        return {};
    const auto [begin, end] = line_units(paragraph, line);
    if (begin >= time)
        return {};
    return {begin, std::min(end, time), time_x[size_t(begin)], time_length(paragraph)};
}

qint64 HexLogLayout::paragraph_start(qint64 paragraph) const
{
    // A time's units are a character each, a byte's three.
    return 3 * store.start(paragraph) - 2 * time_units_before(paragraph);
}

qint64 HexLogLayout::paragraph_length(qint64 paragraph) const
{
    // The line feed after the last byte is the paragraph's break.
    const qint64 time = time_units(paragraph);
    return time + std::max<qint64>(0, 3 * (store.length(paragraph) - time) - 1);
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
    return paragraph_part(paragraph, 0, paragraph_length(paragraph));
}

QString HexLogLayout::paragraph_part(qint64 paragraph, qint64 from, qint64 to) const
{
    const qint64 time = time_units(paragraph);
    from = std::max<qint64>(from, 0);
    QString part;
    if (from < time)
        part = QString::fromLatin1(bytes(paragraph, from, std::min(to, time)));
    if (to > time)
        part += pairs_part(paragraph, time, std::max(from, time) - time, to - time);
    return part;
}

QString HexLogLayout::pairs_part(qint64 paragraph, qint64 time, qint64 from, qint64 to) const
{
    const qint64 length = store.length(paragraph) - time;
    const qint64 first_byte = std::clamp<qint64>(from / 3, 0, length);
    const qint64 end_byte = std::clamp<qint64>((to + 2) / 3, first_byte, length);
    if (first_byte == end_byte)
        return QString();
    QString pairs = hex_line(bytes(paragraph, time + first_byte, time + end_byte));
    // The line feed after the last pair is the paragraph break; a pair
    // inside the paragraph has its TAB.
    pairs.chop(1);
    if (end_byte < length)
        pairs += QLatin1Char('\t');
    return pairs.mid(int(from - 3 * first_byte), int(to - from));
}

qint64 HexLogLayout::unit_of(qint64 paragraph, qint64 offset) const
{
    const qint64 time = time_units(paragraph);
    const qint64 unit = unit_at_character(time, offset);
    return std::min<qint64>(unit, store.length(paragraph) - 1);
}

qint64 HexLogLayout::offset_of_unit(qint64 paragraph, qint64 unit) const
{
    return character_of_unit(time_units(paragraph), unit);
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
    const qint64 time = time_units(paragraph);
    if (offset < time)
        return {time_colour(), std::min(limit, time)};
    if (const QColor note = note_colour(paragraph); note.isValid())
        return {note, limit};
    if (paragraph < first_coloured_chunk)
        return {QColor(), limit};
    const qint64 unit = unit_at_character(time, offset);
    return {(unit - time) % 2 == 0 ? QColor(0, 0, 0) : QColor(0x80, 0x80, 0x80), std::min(limit, character_of_unit(time, unit + 1))};
}

std::vector<HexLogLayout::PairPlace> HexLogLayout::pair_places(qint64 paragraph, qint64 line) const
{
    const auto [line_begin, end] = line_units(paragraph, line);
    const qint64 time = time_units(paragraph);
    const qint64 begin = std::max(line_begin, time);
    std::vector<PairPlace> places;
    if (begin >= end)
        return places;
    const QByteArray line_bytes = bytes(paragraph, begin, end);
    const auto *chunk = reinterpret_cast<const unsigned char *>(line_bytes.constData());
    places.reserve(size_t(end - begin));
    qint64 stops = 0;
    for (qint64 unit = begin; unit < end; ++unit) {
        const unsigned char value = chunk[unit - begin];
        if (unit == time && line_begin < time) {
            // After the time, or what of it is on this line.
            const qreal x = time_x[size_t(time)] - time_x[size_t(line_begin)];
            stops = stops_after(x, value);
            places.push_back({unit, x, stops * tab_stop(), value});
            continue;
        }
        const qreal x = stops * tab_stop();
        stops += pair_stops[value];
        places.push_back({unit, x, stops * tab_stop(), value});
    }
    return places;
}

void HexLogLayout::paint_line(QPainter &painter, qint64 paragraph, qint64 line, QPointF origin, const Marks &marks) const
{
    const std::vector<PairPlace> places = pair_places(paragraph, line);
    const qint64 time = time_units(paragraph);
    const TimeOnLine line_time = time_on_line(paragraph, line);
    if (places.empty() && line_time.begin == line_time.end)
        return;
    const qint64 chunk_length = store.length(paragraph);
    const qint64 paragraph_position = paragraph_start(paragraph);
    const qint64 begin = paragraph_position
                         + (line_time.begin < line_time.end ? line_time.begin : offset_of_unit(paragraph, places.front().unit));
    const qint64 end = paragraph_position + (places.empty() ? line_time.end : offset_of_unit(paragraph, places.back().unit + 1));
    const int height = line_height();

    // Left and right edge of character `position` of this line.
    const auto span = [&](qint64 position) -> std::pair<qreal, qreal> {
        const qint64 character = position - paragraph_position;
        if (character < time) {
            const qreal left = time_x[size_t(character)] - line_time.x;
            const qreal right = time_x[size_t(character + 1)] - line_time.x;
            return {left, character + 1 == line_time.end ? std::max(left, time_text_end(line_time)) : right};
        }
        const qint64 unit = unit_at_character(time, character);
        const PairPlace &place = places[size_t(unit - places.front().unit)];
        const unsigned char byte = place.value;
        const qreal digits_end = place.x + pair_advance[byte];
        switch (character - character_of_unit(time, unit)) {
        case 0:
            return {place.x, place.x + first_digit_advance[byte]};
        case 1:
            return {place.x + first_digit_advance[byte], digits_end};
        default:
            // A TAB that ends a wrapped line is drawn only where it ends
            // within the width, as a text edit draws it.
            if (place.unit + 1 < chunk_length)
                return {digits_end, &place == &places.back() && place.end > line_width() ? digits_end : place.end};
            return {digits_end, digits_end + space_advance};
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
    // A text edit fills a line's selection out to whole pixels.
    if (const qint64 from = std::max(marks.selection.first, begin), to = std::min(marks.selection.second, end); from < to) {
        const qreal left = span(from).first;
        const qreal right = span(to - 1).second;
        painter.fillRect(QRectF(origin.x() + left, origin.y(), right - left, height).toAlignedRect(),
                         marks.palette->brush(QPalette::Highlight));
    }

    const QColor selected_colour = marks.palette->color(QPalette::HighlightedText);
    const auto selected = [&](qint64 position) { return marks.selection.first <= position && position < marks.selection.second; };
    if (line_time.begin < line_time.end) {
        // In runs of one colour: selected or not.
        const QString time_text = QString::fromLatin1(bytes(paragraph, 0, line_time.end));
        for (qint64 run_start = line_time.begin; run_start < line_time.end;) {
            const bool run_selected = selected(paragraph_position + run_start);
            qint64 run_end = run_start + 1;
            while (run_end < line_time.end && selected(paragraph_position + run_end) == run_selected)
                ++run_end;
            QStaticText run(time_text.mid(int(run_start), int(run_end - run_start)));
            run.setTextFormat(Qt::PlainText);
            run.prepare(QTransform(), text_font);
            painter.setPen(run_selected ? selected_colour : time_colour());
            painter.drawStaticText(QPointF(origin.x() + time_x[size_t(run_start)] - line_time.x, origin.y()), run);
            run_start = run_end;
        }
    }

    const bool coloured = paragraph >= first_coloured_chunk;
    const QColor black("black");
    const QColor gray("gray");
    const QColor note = note_colour(paragraph);
    const QColor plain = marks.palette->color(QPalette::Text);
    for (const PairPlace &place : places) {
        const qint64 digits = paragraph_position + offset_of_unit(paragraph, place.unit);
        const QColor &own_colour = note.isValid() ? note : !coloured ? plain : (place.unit - time) % 2 == 0 ? black : gray;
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
    if (printable_shown && !places.empty()) {
        QString characters;
        characters.reserve(int(places.size()));
        for (const PairPlace &place : places)
            characters += printable_character(place.value);
        QStaticText column(characters);
        column.setTextFormat(Qt::PlainText);
        column.prepare(QTransform(), text_font);
        painter.setPen(note.isValid() ? note : plain);
        painter.drawStaticText(QPointF(origin.x() + places.back().end, origin.y()), column);
    }
}

qint64 HexLogLayout::position_in_line(qint64 paragraph, qint64 line, qreal x) const
{
    const std::vector<PairPlace> places = pair_places(paragraph, line);
    const qint64 paragraph_position = paragraph_start(paragraph);
    const TimeOnLine line_time = time_on_line(paragraph, line);
    for (qint64 character = line_time.begin; character < line_time.end; ++character) {
        if (x < (time_x[size_t(character)] + time_x[size_t(character + 1)]) / 2 - line_time.x)
            return paragraph_position + character;
    }
    // A line that holds only (part of) a time goes on in the next: a click
    // past its text is before its last character, as on a wrapped line.
    if (places.empty())
        return paragraph_position + (x < time_text_end(line_time) ? line_time.end : std::max(line_time.begin, line_time.end - 1));
    for (const PairPlace &place : places) {
        const unsigned char byte = place.value;
        const qreal first = first_digit_advance[byte];
        const qreal digits = pair_advance[byte];
        const bool last_on_line = &place == &places.back();
        if (x >= place.end && !last_on_line)
            continue;
        const qint64 digit_position = paragraph_position + offset_of_unit(paragraph, place.unit);
        if (x < place.x + first / 2)
            return digit_position;
        if (x < place.x + first + (digits - first) / 2)
            return digit_position + 1;
        // The paragraph's last pair has no TAB after it: past it is the
        // paragraph's end. Past the TAB that ends a wrapped line, or past
        // its digits where the TAB would reach beyond the width, is that
        // line's end, before the TAB, as a text edit has it.
        if (place.unit + 1 == store.length(paragraph) || x >= place.end || (last_on_line && place.end > line_width())
            || x < digits + place.x + (place.end - place.x - digits) / 2)
            return digit_position + 2;
        return digit_position + 3;
    }
    return paragraph_position;
}

qreal HexLogLayout::x_in_line(qint64 paragraph, qint64 line, qint64 position) const
{
    const std::vector<PairPlace> places = pair_places(paragraph, line);
    const qint64 time = time_units(paragraph);
    const qint64 character = position - paragraph_start(paragraph);
    const TimeOnLine line_time = time_on_line(paragraph, line);
    if (line_time.begin < line_time.end && (character < line_time.end || places.empty()))
        return time_x[size_t(std::clamp(character, line_time.begin, line_time.end))] - line_time.x;
    if (places.empty())
        return 0;
    const qint64 unit = std::clamp<qint64>(unit_at_character(time, character), places.front().unit, places.back().unit + 1);
    if (unit > places.back().unit)
        return places.back().end;
    const PairPlace &place = places[size_t(unit - places.front().unit)];
    switch (character - character_of_unit(time, unit)) {
    case 0:
        return place.x;
    case 1:
        return place.x + first_digit_advance[place.value];
    default:
        return place.x + pair_advance[place.value];
    }
}

std::unique_ptr<StreamSearch> HexLogLayout::stream_search(const QString &term, SearchFindings &findings) const
{
    return std::make_unique<HexStreamSearch>(term, findings);
}
