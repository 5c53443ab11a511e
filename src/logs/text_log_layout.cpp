#include "logs/text_log_layout.h"

#include "logs/model/text_paragraph_feed.h"
#include "logs/stream_search.h"


#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QTextCharFormat>
#include <QtMath>

#include <algorithm>

namespace {

// Units the check for plain ASCII reads at a time.
constexpr qint64 ascii_run = 1024;
// Units before a line laid out with it for the shapes of its first letters.
constexpr qint64 context_before = 64;

// The rule's paragraphs into the log's store: wrapped at once when in view,
// with the words whose letters may come from a taller font marked.
class LayoutSink : public TextParagraphSink
{
public:
    LayoutSink(const TextLogLayout &layout, ParagraphSink &sink, bool wrap_now)
        : layout(layout), sink(sink), wrap_now(wrap_now)
    {
    }
    // Notes no style: a block read back is drawn in those noted when it was
    // first shown.
    void add_paragraph() override { sink.add_paragraph(); }
    void extend_last(QStringView piece) override
    {
        bool raising = false;
        if (wrap_now) {
            for (QChar unit : piece) {
                if (layout.may_raise_lines(unit.unicode())) {
                    raising = true;
                    break;
                }
            }
        }
        sink.extend_last(piece.utf16(), piece.size(), wrap_now, raising);
    }
    bool last_is_empty() const override { return sink.last_is_empty(); }

private:
    const TextLogLayout &layout;
    ParagraphSink &sink;
    const bool wrap_now;
};

} // namespace

void TextLogLayout::measure_font()
{
    const QFontMetricsF metrics(text_font);
    space_advance = metrics.horizontalAdvance(QLatin1Char(' '));
    qreal printable = 0;
    for (int code = 0; code < 128; ++code) {
        ascii_advance[size_t(code)] = metrics.horizontalAdvance(QChar(code));
        if (code >= 0x20 && code < 0x7F)
            printable += ascii_advance[size_t(code)];
    }
    average_advance = std::max<qreal>(1, printable / (0x7F - 0x20));
    QTextLayout sample(QStringLiteral("x"), text_font);
    sample.beginLayout();
    const QTextLine line = sample.createLine();
    sample.endLayout();
    ++font_generation;
    own_ascent = line.ascent();
    own_descent = line.descent();
    letter_heights.clear();
    own_font = QRawFont::fromFont(text_font);
    plain_advances.clear();
}

bool TextLogLayout::may_raise_lines(char16_t unit) const
{
    if (unit <= 0x7E)
        return false;
    if (QChar::isSurrogate(unit))
        return true;
    // A letter of no script of its own is drawn in the font of the letters
    // around it, which may be taller.
    switch (QChar::script(unit)) {
    case QChar::Script_Common:
    case QChar::Script_Inherited:
    case QChar::Script_Unknown:
        return true;
    default:
        break;
    }
    if (letter_heights.empty())
        letter_heights.assign(0x10000, LetterHeight::unknown);
    LetterHeight &height = letter_heights[unit];
    if (height == LetterHeight::unknown) {
        QTextLayout letter(QString(QChar(unit)), text_font);
        letter.beginLayout();
        const QTextLine line = letter.createLine();
        letter.endLayout();
        height = line.ascent() > own_ascent || line.descent() > own_descent ? LetterHeight::taller : LetterHeight::own;
    }
    return height == LetterHeight::taller;
}

namespace {

// How text in the style is drawn on the palette's colours.
QTextCharFormat styled_format(const TextStyle &style, const QPalette &palette)
{
    QColor foreground = style.has(TextStyle::has_foreground) ? QColor(QRgb(style.foreground)) : palette.color(QPalette::Text);
    QColor background = style.has(TextStyle::has_background) ? QColor(QRgb(style.background)) : QColor();
    if (style.has(TextStyle::inverse)) {
        const QColor under = background.isValid() ? background : palette.color(QPalette::Base);
        background = foreground;
        foreground = under;
    }
    if (style.has(TextStyle::faint))
        foreground.setAlpha(128);
    QTextCharFormat format;
    format.setForeground(foreground);
    // A range with no background of its own is drawn over the base colour:
    // a text layout redraws only the letters of a range it fills.
    format.setBackground(background.isValid() ? QBrush(background) : palette.brush(QPalette::Base));
    if (style.has(TextStyle::bold))
        format.setFontWeight(QFont::Bold);
    if (style.has(TextStyle::italic))
        format.setFontItalic(true);
    if (style.has(TextStyle::underline))
        format.setFontUnderline(true);
    return format;
}

// The live log's sink, which notes where the style changes.
class StyledSink : public LayoutSink
{
public:
    using Styles = std::vector<std::pair<qint64, TextStyle>>;
    StyledSink(const TextLogLayout &layout, ParagraphSink &sink, bool wrap_now, Styles &styles)
        : LayoutSink(layout, sink, wrap_now), layout(layout), styles(styles)
    {
    }
    void set_style(const TextStyle &style) override
    {
        const qint64 position = layout.end_position();
        if (!styles.empty() && styles.back().first == position)
            styles.pop_back();
        const TextStyle before = styles.empty() ? TextStyle() : styles.back().second;
        if (style != before)
            styles.emplace_back(position, style);
    }

private:
    const TextLogLayout &layout;
    Styles &styles;
};

// The same while rules are in force: each received paragraph is matched as
// it ends. In a note, the paragraph ended before its text is received.
class RuledSink : public StyledSink
{
public:
    RuledSink(const TextLogLayout &layout, ParagraphSink &sink, bool wrap_now, Styles &styles, bool note)
        : StyledSink(layout, sink, wrap_now, styles), layout(layout), note(note)
    {
    }
    void add_paragraph() override
    {
        if (!note_begun)
            layout.match_completed_line();
        StyledSink::add_paragraph();
    }
    void extend_last(QStringView piece) override
    {
        note_begun = note_begun || note;
        StyledSink::extend_last(piece);
    }

private:
    const TextLogLayout &layout;
    const bool note;
    bool note_begun = false;
};

} // namespace

void TextLogLayout::feed_record(const ChunkRecord &record, ParagraphSink &sink, bool wrap_now) const
{
    if (rule_colours.begin_record(record.number)) {
        RuledSink target(*this, sink, wrap_now, styles, record.kind != RecordKind::received);
        TextParagraphFeed(decoration_timeline()).feed(record, target, live_escapes);
        rule_colours.end_record(record.number);
        return;
    }
    StyledSink target(*this, sink, wrap_now, styles);
    TextParagraphFeed(decoration_timeline()).feed(record, target, live_escapes);
}

QColor TextLogLayout::foreground_at(qint64 position) const
{
    const auto after = std::upper_bound(styles.begin(), styles.end(), position,
                                        [](qint64 wanted, const auto &change) { return wanted < change.first; });
    if (after == styles.begin() || !std::prev(after)->second.has(TextStyle::has_foreground))
        return QColor();
    return QColor(QRgb(std::prev(after)->second.foreground));
}

void TextLogLayout::match_completed_line() const
{
    const qint64 paragraph = store.count() - 1;
    QString storage;
    QStringView line = paragraph_view(paragraph, storage);
    // Rules read what was received, without the time before it.
    if (look_of(paragraph).receive_time)
        line = line.mid(std::min<qsizetype>(receive_time_prefix_length, line.size()));
    rule_colours.line_complete(paragraph, line);
}

void TextLogLayout::feed_again(const ChunkRecord &record, ParagraphSink &sink, QByteArray &rule_state) const
{
    EscapeFilter escapes;
    escapes.restore(rule_state);
    LayoutSink target(*this, sink, false);
    TextParagraphFeed(decoration_timeline()).feed(record, target, escapes);
    rule_state = escapes.saved();
}

bool TextLogLayout::wrap(const UnitSource &units, qint64 from, qint64 until, std::vector<qint64> &line_starts,
                         std::vector<ParagraphWraps::TallLine> &tall_lines) const
{
    const qreal width = this->width();
    const qint64 length = units.length();
    // Plain letters that fit need no shaping: most received lines are short
    // and this keeps a flood from laying out every character.
    qreal advance = 0;
    qint64 index = from;
    for (bool fits = true; fits && index < length;) {
        const qint64 run_start = index;
        const qint64 run_end = std::min(length, index + ascii_run);
        const auto *text = reinterpret_cast<const char16_t *>(units.run(run_start, run_end));
        for (; index < run_end; ++index) {
            const char16_t unit = text[index - run_start];
            const qreal step = unit >= 0x20 && unit <= 0x7E ? ascii_advance[unit]
                               : unit == u'\t'             ? tab_advance(advance)
                                                            : plain_advance(unit);
            fits = step >= 0;
            if (!fits)
                break;
            advance += step;
            fits = advance <= width;
            if (!fits)
                break;
        }
    }
    if (index == length)
        return true;

    // Laid out a window at a time, each starting where a line starts, so a
    // paragraph of megabytes (a device that never sends a line break) needs
    // no layout of its whole length at once. A window holds a few lines: a
    // layout costs more than in proportion to the length of a word it has to
    // break anywhere, and digits and commas make one long word.
    const qint64 window = std::clamp<qint64>(qint64(8 * width / average_advance), 1024, 16 * 1024);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTabStopDistance(tab_distance);
    for (qint64 start = from;;) {
        const qint64 end = std::min(length, start + window);
        // The letters before the window's first line shape its first ones
        // (Arabic letters join across a line break), as in one layout of the
        // paragraph: they make a line of their own, left out. Where no line
        // can end at the window's start, the window goes without them.
        QTextLayout layout(QString(), text_font);
        layout.setTextOption(option);
        qint64 text_start = std::max(units.first(), start - context_before);
        for (;;) {
            layout.setText(QString::fromRawData(reinterpret_cast<const QChar *>(units.run(text_start, end)), int(end - text_start)));
            layout.beginLayout();
            const int lead = int(start - text_start);
            if (lead == 0)
                break;
            QTextLine context = layout.createLine();
            if (fill_line(context, lead, unlimited_width) == lead)
                break;
            layout.endLayout();
            text_start = start;
        }
        qint64 last_start = start;
        const size_t tall_before = tall_lines.size();
        const size_t starts_before = line_starts.size();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            const qint64 line_start = text_start + line.textStart();
            if (line_start > start) {
                last_start = line_start;
                line_starts.push_back(last_start);
            }
            // A document makes a line as tall as the tallest font in it.
            const int extra = qCeil(line.height()) - line_height();
            if (extra > 0)
                tall_lines.push_back({line_start, extra});
        }
        layout.endLayout();
        if (end == length)
            return true;
        // A break found with too few units after it is found again with
        // what follows, as the window's last line is.
        while (line_starts.size() > starts_before + 1 && end - line_starts.back() < ParagraphWraps::settle_units)
            line_starts.pop_back();
        last_start = line_starts.size() > starts_before ? line_starts.back() : start;
        // The window's last line is laid out again below, its height too.
        while (tall_lines.size() > tall_before && tall_lines.back().start >= last_start && last_start != start)
            tall_lines.pop_back();
        // The window's last line may go on past it: it is laid out again
        // with what follows. A window that is all one line ends a line.
        if (last_start == start) {
            last_start = end;
            line_starts.push_back(end);
        }
        start = last_start;
        if (start >= until)
            return false;
    }
}

qint64 TextLogLayout::paragraph_start(qint64 paragraph) const
{
    return store.start(paragraph) + paragraph;
}

qint64 TextLogLayout::paragraph_length(qint64 paragraph) const
{
    return store.length(paragraph);
}

QString TextLogLayout::paragraph_text(qint64 paragraph) const
{
    return paragraph_part(paragraph, 0, store.length(paragraph));
}

QStringView TextLogLayout::paragraph_view(qint64 paragraph, QString &storage) const
{
    const qint64 length = store.length(paragraph);
    if (const char *units = store.contiguous_units(paragraph, 0, length))
        return QStringView(reinterpret_cast<const QChar *>(units), qsizetype(length));
    storage = paragraph_part(paragraph, 0, length);
    return storage;
}

QString TextLogLayout::paragraph_part(qint64 paragraph, qint64 from, qint64 to) const
{
    const qint64 length = store.length(paragraph);
    from = std::clamp<qint64>(from, 0, length);
    to = std::clamp<qint64>(to, from, length);
    QString part(int(to - from), Qt::Uninitialized);
    store.copy_units(paragraph, from, to, reinterpret_cast<char *>(part.data()));
    return part;
}

void TextLogLayout::clear()
{
    LogLayout::clear();
    live_escapes = EscapeFilter();
    styles.clear();
    rule_colours.clear_colours();
    directions = {};
    forget_line_window();
}

QString TextLogLayout::line_text(qint64 paragraph, qint64 line) const
{
    const auto [begin, end] = line_units(paragraph, line);
    if (const char *units = store.contiguous_units(paragraph, begin, end))
        return QString::fromRawData(reinterpret_cast<const QChar *>(units), int(end - begin));
    return paragraph_part(paragraph, begin, end);
}

bool TextLogLayout::is_right_to_left(qint64 paragraph) const
{
    // Decided by the first letter with a direction, as a text document
    // decides a paragraph's; remembered, since a paragraph only grows, for a
    // few paragraphs: one of digits alone is read to its end.
    auto entry = std::find_if(directions.begin(), directions.end(), [&](const Direction &known) { return known.paragraph == paragraph; });
    if (entry == directions.end()) {
        // The one that took the least reading makes room.
        entry = std::min_element(directions.begin(), directions.end(),
                                 [](const Direction &a, const Direction &b) { return a.scanned < b.scanned; });
        *entry = Direction();
        entry->paragraph = paragraph;
    }
    const qint64 length = store.length(paragraph);
    if (entry->found || entry->scanned >= length)
        return entry->right_to_left;
    store.visit_units(paragraph, entry->scanned, length, [&](const char *units, qint64 count) {
        const auto *text = reinterpret_cast<const QChar *>(units);
        for (qint64 index = 0; index < count; ++index) {
            switch (text[index].direction()) {
            case QChar::DirR:
            case QChar::DirAL:
                entry->right_to_left = true;
                Q_FALLTHROUGH();
            case QChar::DirL:
                entry->found = true;
                return false;
            default:
                ++entry->scanned;
                break;
            }
        }
        return true;
    });
    return entry->right_to_left;
}

// One stored line, laid out on its own: its breaks were found when it was
// wrapped. A right-to-left paragraph's lines are aligned right.
QTextLine TextLogLayout::lay_out_as_one_line(QTextLayout &layout, qint64 paragraph) const
{
    const bool right_to_left = is_right_to_left(paragraph);
    const qreal line_width = std::max<qreal>(1, width());
    QTextOption option;
    option.setTabStopDistance(tab_distance);
    if (right_to_left) {
        // Wrapped again at the same width, so spaces at its end hang past
        // the edge as in the paragraph it came from.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(Qt::RightToLeft);
        option.setAlignment(Qt::AlignAbsolute | Qt::AlignRight);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(line_width);
        line.setPosition(QPointF(0, 0));
        const bool one_line = !layout.createLine().isValid();
        layout.endLayout();
        if (one_line)
            return line;
        layout.clearLayout();
    }
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(right_to_left ? Qt::RightToLeft : Qt::LeftToRight);
    option.setAlignment(Qt::AlignAbsolute | (right_to_left ? Qt::AlignRight : Qt::AlignLeft));
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough for every character whatever the width the line was
    // wrapped at.
    line.setLineWidth(right_to_left ? line_width : line_width + layout.text().size() * space_advance);
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    return line;
}

void TextLogLayout::paint_line(QPainter &painter, qint64 paragraph, qint64 line, QPointF origin, const Marks &marks) const
{
    // The lines the page shows after this one, that the next calls draw;
    // no further, where the view has read nothing.
    const QPaintDevice *device = painter.device();
    const qint64 lines_after = device ? std::max(0, qCeil((device->height() - origin.y()) / line_spacing()) - 1) : 0;
    const PlacedLine placed = line_in_context(paragraph, line, lines_after);
    QTextLayout alone(placed.layout ? QString() : line_text(paragraph, line), text_font);
    if (!placed.layout)
        lay_out_as_one_line(alone, paragraph);

    // Formats count from the start of the layout's text.
    const qint64 paragraph_position = paragraph_start(paragraph);
    const auto [begin, end] = line_units(paragraph, line);
    const qint64 text_position = paragraph_position + (placed.layout ? placed.text_start : begin);
    const qint64 line_start = paragraph_position + begin;
    const qint64 line_end = paragraph_position + end;
    QVector<QTextLayout::FormatRange> formats;
    const auto add = [&](Range range, const QBrush &background, const QBrush *foreground) {
        const qint64 from = std::max(range.first, line_start);
        const qint64 to = std::min(range.second, line_end);
        if (from >= to)
            return;
        QTextLayout::FormatRange format;
        format.start = int(from - text_position);
        format.length = int(to - from);
        format.format.setBackground(background);
        if (foreground)
            format.format.setForeground(*foreground);
        formats.append(format);
    };
    // The colour of the rule that matched the line, under everything else.
    const std::optional<quint32> rule_colour = rule_colours.colour_of(paragraph);
    if (rule_colour)
        add({paragraph_position, paragraph_position + paragraph_length(paragraph)}, QBrush(QColor(QRgb(*rule_colour))), nullptr);
    // The styles escape sequences chose, under everything the log marks.
    if (!styles.empty()) {
        auto run = std::upper_bound(styles.begin(), styles.end(), line_start,
                                    [](qint64 position, const auto &change) { return position < change.first; });
        if (run != styles.begin())
            --run;
        for (; run != styles.end() && run->first < line_end; ++run) {
            const qint64 from = std::max(run->first, line_start);
            const qint64 to = std::min(std::next(run) == styles.end() ? line_end : std::next(run)->first, line_end);
            if (from >= to || run->second.is_plain())
                continue;
            QTextLayout::FormatRange format;
            format.start = int(from - text_position);
            format.length = int(to - from);
            format.format = styled_format(run->second, *marks.palette);
            formats.append(format);
        }
    }
    // Receive times in gray, sent data in blue, link events in gray. A
    // range drawn over the text draws it again: each fills its background,
    // and a highlight keeps the colour of the text under it.
    std::vector<std::pair<Range, QBrush>> coloured;
    if (const Look look = look_of(paragraph); look.receive_time || look.kind != RecordKind::received) {
        const qint64 time_end = paragraph_position + (look.receive_time ? receive_time_prefix_length : 0);
        coloured.emplace_back(Range{paragraph_position, time_end}, QBrush(time_colour()));
        if (look.kind != RecordKind::received)
            coloured.emplace_back(Range{time_end, paragraph_position + paragraph_length(paragraph)},
                                  QBrush(look.kind == RecordKind::sent ? sent_colour() : event_colour()));
    }
    const QBrush base = rule_colour ? QBrush(QColor(QRgb(*rule_colour))) : marks.palette->brush(QPalette::Base);
    for (const auto &[range, colour] : coloured)
        add(range, base, &colour);
    for (const Range &range : marks.highlights) {
        add(range, marks.highlight_colour, nullptr);
        for (const auto &[other, colour] : coloured)
            add({std::max(range.first, other.first), std::min(range.second, other.second)}, marks.highlight_colour, &colour);
    }
    const QBrush highlighted_text = marks.palette->brush(QPalette::HighlightedText);
    add(marks.selection, marks.palette->brush(QPalette::Highlight), &highlighted_text);
    painter.setPen(marks.palette->color(QPalette::Text));
    if (placed.layout)
        draw_placed(painter, placed, origin, formats);
    else
        alone.draw(&painter, origin, formats);
}

qint64 TextLogLayout::position_in_line(qint64 paragraph, qint64 line, qreal x) const
{
    const auto [begin, end] = line_units(paragraph, line);
    const qint64 paragraph_position = paragraph_start(paragraph);
    if (const PlacedLine placed = line_in_context(paragraph, line); placed.layout)
        return paragraph_position + std::clamp<qint64>(placed.text_start + placed.line.xToCursor(x), begin, end);
    QTextLayout layout(line_text(paragraph, line), text_font);
    return paragraph_position + begin + lay_out_as_one_line(layout, paragraph).xToCursor(x);
}

qreal TextLogLayout::x_in_line(qint64 paragraph, qint64 line, qint64 position) const
{
    const auto [begin, end] = line_units(paragraph, line);
    const qint64 offset = std::clamp<qint64>(position - paragraph_start(paragraph), begin, end);
    if (const PlacedLine placed = line_in_context(paragraph, line); placed.layout)
        return placed.line.cursorToX(int(offset - placed.text_start));
    QTextLayout layout(line_text(paragraph, line), text_font);
    return lay_out_as_one_line(layout, paragraph).cursorToX(int(offset - begin));
}

std::unique_ptr<StreamSearch> TextLogLayout::stream_search(const QString &term, SearchFindings &findings) const
{
    return std::make_unique<TextStreamSearch>(term, findings);
}
