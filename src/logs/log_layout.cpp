/*
 * Converts between positions, units, wrapped lines and pixel heights of a log, over the paragraph
 * store and the line index. A record goes from append() through the log kind's feed_record() into
 * the index, which calls back for wraps or for estimated line counts. Lookups run from a position
 * to its paragraph, then to the unit and the line, and from there to a height, or the same way
 * back. Changes of font, tab distance or width make the index forget its wraps.
 */
#include "logs/log_layout.h"

#include "logs/tab_stops.h"

#include <QTextLayout>
#include <QtMath>

#include <algorithm>
#include <cmath>

// The index keeps lambdas holding `this`, so they work only while the object stays where it is.
// They reach wrap() and average_unit_advance(), which the derived class supplies, so nothing may
// be wrapped or estimated before that is constructed.
LogLayout::LogLayout(int unit_size)
    : store(unit_size),
      line_index(
          store,
          [this](const UnitSource &units, qint64 from, qint64 until, std::vector<qint64> &line_starts,
                 std::vector<ParagraphWraps::TallLine> &tall_lines) { return wrap(units, from, until, line_starts, tall_lines); },
          [this](qint64 length) { return estimated_lines(length); })
{
}

void LogLayout::set_chunk_reader(LogStore::ChunkReader reader)
{
    // A block read back is fed with the rule state that held before its records, not with the live
    // rule's, which stands at the end of the log.
    store.set_reader(std::move(reader), [this](const ChunkRecord &record, ParagraphSink &sink, QByteArray &rule_state) {
        feed_again(record, sink, rule_state);
    });
}

void LogLayout::append(const ChunkRecord &record, bool in_view)
{
    if (record.kind != RecordKind::received)
        decorations.note_record(record.number, record.kind);
    // Told before the feed, because the record's first characters may continue the last paragraph.
    filling_last_paragraph(decorations.at(record.number));
    feed_record(record, line_index, can_wrap_now(in_view));
}

LogLayout::Look LogLayout::look_of(qint64 paragraph) const
{
    Look look;
    // Spares the chunk lookup while nothing held is decorated.
    if (!decorations.decorated_from(store.first_chunk()))
        return look;
    // The chunk of the first unit decides for the whole paragraph, even if later chunks continue
    // it.
    const qint64 chunk = store.chunk_of(paragraph, 0);
    if (chunk < 0)
        return look;
    look.kind = decorations.kind_of(chunk);
    look.receive_time = decorations.at(chunk).receive_times;
    return look;
}

void LogLayout::set_font(const QFont &font)
{
    text_font = font;
    // Lines follow each other as a text document places them.
    QTextLayout sample(QStringLiteral("x"), font);
    sample.beginLayout();
    const QTextLine line = sample.createLine();
    sample.endLayout();
    line_pixels = std::max(1, qCeil(line.height()));
    spacing_pixels = std::max(1, qCeil(line.ascent() + line.descent() + line.leading()));
    // The order matters: the tab spacing is read from the new font, and measure_font() then finds
    // both up to date. Wraps go last, as they rest on all of these.
    measure_tab_spacing();
    measure_font();
    line_index.forget_wraps();
}

void LogLayout::measure_tab_spacing()
{
    // The floor keeps the spacing above zero, whatever the first stop measures.
    tab_pixels = std::max<qreal>(1.0 / 64, first_tab_stop(text_font, tab_distance));
}

void LogLayout::set_tab_stop_distance(qreal distance)
{
    tab_distance = distance;
    measure_tab_spacing();
    measure_font();
    line_index.forget_wraps();
}

bool LogLayout::set_width(qreal width)
{
    // An unchanged width keeps the wraps, so a resize in height alone costs no new wrapping.
    if (width == wrapped_width)
        return false;
    wrapped_width = width;
    line_index.forget_wraps();
    return true;
}

qint64 LogLayout::estimated_lines(qint64 length) const
{
    // Until a width is set it is -1, and each paragraph counts as one line.
    if (wrapped_width <= 0)
        return 1;
    // For example, 1000 units of 8 pixels at a width of 600 give 13.3, so 14 lines. An empty
    // paragraph still gets one.
    return std::max<qint64>(1, qint64(std::ceil(qreal(length) * average_unit_advance() / wrapped_width)));
}

void LogLayout::clear()
{
    store.clear();
    line_index.clear();
}

qint64 LogLayout::chunk_at(qint64 position) const
{
    const qint64 paragraph = paragraph_at(position);
    const qint64 length = store.length(paragraph);
    if (length == 0)
        return store.chunk_of(paragraph, 0);
    // A position on the paragraph's break has no unit of its own and takes the chunk of the last
    // one.
    return store.chunk_of(paragraph, std::min(unit_of(paragraph, position - paragraph_start(paragraph)), length - 1));
}

QStringView LogLayout::paragraph_view(qint64 paragraph, QString &storage) const
{
    // The view points into `storage`, so it is valid only while the caller keeps that string
    // unchanged.
    storage = paragraph_text(paragraph);
    return storage;
}

QString LogLayout::paragraph_part(qint64 paragraph, qint64 from, qint64 to) const
{
    QString storage;
    return paragraph_view(paragraph, storage).mid(qsizetype(from), qsizetype(to - from)).toString();
}

qint64 LogLayout::end_position() const
{
    // Relies on the log always holding at least one paragraph, if only an empty one.
    const qint64 last = store.count() - 1;
    return paragraph_start(last) + paragraph_length(last);
}

qint64 LogLayout::paragraph_at(qint64 position) const
{
    // Needs starts that ascend. A break belongs to the paragraph it ends: with five characters in
    // the first, position 5 is still there and 6 is in the second.
    return store.last_paragraph_where([&](qint64 index) { return paragraph_start(index) <= position; });
}

// With paragraphs "abc" and "de", starting at 0 and 4, the range 2 .. 5 gives "c", a line feed and
// "d". The range 2 .. 4 still gets the line feed, as a paragraph that starts exactly at `end` is
// not skipped.
QString LogLayout::text_between(qint64 begin, qint64 end) const
{
    QString text;
    for (qint64 paragraph = paragraph_at(begin); begin < end && paragraph < store.count(); ++paragraph) {
        const qint64 start = paragraph_start(paragraph);
        if (start > end)
            break;
        if (start > begin)
            text += QLatin1Char('\n');
        const qint64 from = std::max<qint64>(begin - start, 0);
        const qint64 to = std::min<qint64>(end - start, paragraph_length(paragraph));
        if (to > from)
            text += paragraph_part(paragraph, from, to);
    }
    // As a text document's plain text: what looks like a space or a line
    // break is one.
    for (QChar &character : text) {
        if (character == QChar::Nbsp)
            character = QLatin1Char(' ');
        else if (character == QChar::LineSeparator)
            character = QLatin1Char('\n');
    }
    return text;
}

qint64 LogLayout::line_of_position(qint64 position) const
{
    const qint64 paragraph = paragraph_at(position);
    // An empty paragraph has a line but no unit to look up.
    if (store.length(paragraph) == 0)
        return line_index.first_line(paragraph);
    const qint64 unit = unit_of(paragraph, position - paragraph_start(paragraph));
    return line_index.first_line(paragraph) + line_index.line_of_offset(paragraph, unit);
}

qint64 LogLayout::line_y(qint64 line) const
{
    // Each paragraph before the line ends with a full line.
    const qint64 paragraphs_before = line >= line_index.total_lines() ? store.count() : line_index.paragraph_at_line(line);
    return line * spacing_pixels + paragraphs_before * (line_pixels - spacing_pixels) + line_index.extra_pixels_before(line);
}

int LogLayout::line_height_of(qint64 line) const
{
    return line_pixels + line_index.extra_pixels_of(line);
}

qint64 LogLayout::line_at_y(qint64 y) const
{
    const qint64 paragraph = store.last_paragraph_where([&](qint64 index) { return line_y(line_index.first_line(index)) <= y; });
    const qint64 first = line_index.first_line(paragraph);
    // Lines taller than the font's make the place of a line a search.
    return first + last_index_where(line_index.line_count(paragraph), [&](qint64 line) { return line_y(first + line) <= y; });
}

qint64 LogLayout::line_start_position(qint64 line) const
{
    const qint64 paragraph = line_index.paragraph_at_line(line);
    // Clamped so that a line past the paragraph's last gives the start of that last one.
    const qint64 in_paragraph = std::min(line - line_index.first_line(paragraph), line_index.line_count(paragraph) - 1);
    return paragraph_start(paragraph) + offset_of_unit(paragraph, line_index.line_start(paragraph, in_paragraph));
}

// Both ends are in units, so a caller needs offset_of_unit() to get characters. The last line has
// no successor and ends with the paragraph.
LogLayout::Range LogLayout::line_units(qint64 paragraph, qint64 line) const
{
    const qint64 begin = line_index.line_start(paragraph, line);
    const qint64 end = line + 1 < line_index.line_count(paragraph) ? line_index.line_start(paragraph, line + 1) : store.length(paragraph);
    return {begin, end};
}
