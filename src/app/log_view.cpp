/*
 * A scrolling log widget that keeps its content in a ParagraphStore and draws just the lines in
 * view. The text log stores UTF-16 units and the hex log raw bytes, which become digits when they
 * are painted, searched or copied. Appending puts data in the store, which calls back into
 * wrap_text or wrap_hex for line breaks; then the scroll range follows and the viewport is
 * repainted. Caret, anchor and highlights are positions in the log's plain text, whichever form is
 * stored. While the widget is hidden nothing is wrapped, and unwrapped_from remembers where to
 * resume when it is shown.
 */
#include "app/log_view.h"

#include "text/hex_line.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

const QColor highlight_colour("yellow");

bool is_paragraph_break(char16_t unit)
{
    // The characters a QTextCursor turns into paragraph breaks when it
    // inserts plain text.
    return unit == u'\n' || unit == u'\r' || unit == 0x2029 || unit == 0xFDD0 || unit == 0xFDD1;
}

QString hex_paragraph_text(const char *bytes, qint64 length)
{
    // fromRawData wraps the bytes without copying them, so they must stay in place during the
    // call. hex_line returns three characters per byte, the last one a line feed, which is cut
    // off: 2 bytes give 5 characters.
    QString line = hex_line(QByteArray::fromRawData(bytes, int(length)));
    line.chop(1);
    return line;
}

} // namespace

// The store's unit is 2 bytes for text and 1 for hex. The text log starts with an empty paragraph
// because append_text extends the last paragraph and end_position reads it; the hex log starts
// with none, since each chunk brings its own.
LogView::LogView(Kind kind, QWidget *parent) : QAbstractScrollArea(parent), log_kind(kind), store(kind == Kind::text ? 2 : 1)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    if (log_kind == Kind::text)
        store.add_paragraph();
    drag_scroll_timer.setInterval(50);
    // A mouse held still outside the viewport sends no move events, so this timer keeps scrolling
    // one line per tick and then extends the selection to the same point, which now lies over
    // other text.
    connect(&drag_scroll_timer, &QTimer::timeout, this, [this] {
        const int step = drag_point.y() < 0 ? -line_pixels : line_pixels;
        verticalScrollBar()->setValue(verticalScrollBar()->value() + step);
        drag_to(drag_point);
    });
    update_metrics();
}

// Measures everything wrapping and painting look up, then rewraps, since stored line breaks depend
// on these widths. It has to run again after each font change.
void LogView::update_metrics()
{
    const QFontMetricsF metrics(font());
    // Kept at 1 or more because scroll positions are divided by it.
    line_pixels = std::max(1, fontMetrics().height());
    space_advance = metrics.horizontalAdvance(QLatin1Char(' '));
    for (int code = 0; code < 128; ++code)
        ascii_advance[size_t(code)] = metrics.horizontalAdvance(QChar(code));
    static const char digits[] = "0123456789ABCDEF";
    for (int digit = 0; digit < 16; ++digit)
        hex_digit_advance[size_t(digit)] = metrics.horizontalAdvance(QLatin1Char(digits[digit]));
    for (int byte = 0; byte < 256; ++byte) {
        const QString pair = QString(QLatin1Char(digits[byte >> 4])) + QLatin1Char(digits[byte & 0xF]);
        hex_pair_advance[size_t(byte)] = metrics.horizontalAdvance(pair);
        hex_pairs[size_t(byte)] = QStaticText(pair);
        hex_pairs[size_t(byte)].setTextFormat(Qt::PlainText);
        // Laying the 256 byte texts out here for the current font spares the painter that work for
        // each byte drawn.
        hex_pairs[size_t(byte)].prepare(QTransform(), font());
    }
    count_hex_pair_stops();
    rewrap_all();
}

qreal LogView::available_width() const
{
    return std::max<qreal>(1, viewport()->width() - 2 * document_margin);
}

qreal LogView::tab_stop() const
{
    // Kept at 1 or more because pair widths are divided by it.
    return std::max<qreal>(1, tab_distance);
}

// Every hex line starts at x = 0 and each TAB goes to the next tab stop, so
// each byte value starts on a stop and takes a fixed number of them: wrapping
// a hex line is integer arithmetic.
void LogView::count_hex_pair_stops()
{
    // The TAB after a pair moves to the next stop beyond the digits, even when they end exactly on
    // one. With stops 20 apart, a pair 14 wide takes 1 stop, and pairs 20 or 25 wide take 2.
    for (int byte = 0; byte < 256; ++byte)
        hex_pair_stops[size_t(byte)] = qint64(std::floor(hex_pair_advance[size_t(byte)] / tab_stop())) + 1;
}

void LogView::set_tab_stop_distance(qreal distance)
{
    tab_distance = distance;
    count_hex_pair_stops();
    rewrap_all();
}

// Gives the store the function that finds line breaks for this kind of log. It appends the starts
// of further lines after `from`, not `from` itself. The function captures this widget and must not
// outlive it.
ParagraphStore::Wrapper LogView::wrapper() const
{
    if (log_kind == Kind::text)
        return [this](const char *units, qint64 length, qint64 from, std::vector<qint64> &line_starts) {
            wrap_text(reinterpret_cast<const char16_t *>(units), length, from, line_starts);
        };
    return [this](const char *units, qint64 length, qint64 from, std::vector<qint64> &line_starts) {
        wrap_hex(reinterpret_cast<const unsigned char *>(units), length, from, line_starts);
    };
}

void LogView::wrap_text(const char16_t *text, qint64 length, qint64 from, std::vector<qint64> &line_starts) const
{
    // With no break added, the paragraph stays one line until relayout wraps it.
    if (!isVisible())
        return;
    const qreal width = available_width();
    // Printable ASCII that fits needs no shaping: most received lines are
    // short and this keeps a flood from laying out every character.
    qreal advance = 0;
    qint64 index = from;
    for (; index < length; ++index) {
        const char16_t unit = text[index];
        if (unit < 0x20 || unit > 0x7E)
            break;
        advance += ascii_advance[unit];
        if (advance > width)
            break;
    }
    // Both breaks above leave `index` short of `length`, so equality means that all the units were
    // printable ASCII and fit on one line.
    if (index == length)
        return;

    // Laid out a window at a time, each starting where a line starts, so a
    // paragraph of megabytes (a device that never sends a line break) needs
    // no layout of its whole length at once.
    constexpr qint64 window = 16 * 1024;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTabStopDistance(tab_distance);
    for (qint64 start = from;;) {
        const qint64 end = std::min(length, start + window);
        QTextLayout layout(QString::fromRawData(reinterpret_cast<const QChar *>(text + start), int(end - start)), font());
        layout.setTextOption(option);
        layout.beginLayout();
        qint64 last_start = start;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // The window's first line starts at `start`, which is either `from` or a break already
            // recorded, so adding it would duplicate it.
            if (line.textStart() > 0) {
                last_start = start + line.textStart();
                line_starts.push_back(last_start);
            }
        }
        layout.endLayout();
        if (end == length)
            return;
        // The window's last line may go on past it: it is laid out again
        // with what follows. A window that is all one line ends a line.
        if (last_start == start) {
            last_start = end;
            line_starts.push_back(end);
        }
        // Each round moves forward, so the loop ends. For 40000 units, the first window is 0 to
        // 16384; if its last line starts at 16300, the next window runs from 16300 to 32684.
        start = last_start;
    }
}

void LogView::wrap_hex(const unsigned char *bytes, qint64 length, qint64 from, std::vector<qint64> &line_starts) const
{
    if (!isVisible())
        return;
    const qreal width = available_width();
    const qreal stop = tab_stop();
    qint64 stops = 0;
    for (qint64 index = from; index < length; ++index) {
        const unsigned char byte = bytes[index];
        // Only the digits have to fit; the TAB after them may pass the edge. With width 100, stops
        // of 20 and pairs 14 wide, the fifth byte ends at 94 and stays, while the sixth would end
        // at 114 and starts a new line. `stops > 0` keeps at least one byte on a line, however
        // narrow the view.
        if (stops > 0 && stops * stop + hex_pair_advance[byte] > width) {
            line_starts.push_back(index);
            stops = 0;
        }
        stops += hex_pair_stops[byte];
    }
}

// A hidden log (another page is in front, or the window is not shown yet)
// keeps every paragraph on one line and wraps what it received once it is
// shown: a flood into a log out of view costs no layout at all.
void LogView::relayout(qint64 first_paragraph)
{
    QScrollBar *bar = verticalScrollBar();
    // Read before rewrapping, which changes the number of lines. A bar at 0 does not count as
    // showing the end, although in a log that fits the view 0 is also the maximum.
    const bool showing_end = bar->value() > 0 && bar->value() == bar->maximum();
    wrapped_width = available_width();
    store.rewrap(wrapper(), first_paragraph);
    // A visible log is now fully wrapped. A hidden one has been put back to single lines from
    // `first_paragraph` on, so the mark may move down to it but not up.
    if (isVisible())
        unwrapped_from = -1;
    else if (store.count() > first_paragraph)
        unwrapped_from = unwrapped_from < 0 ? first_paragraph : std::min(unwrapped_from, first_paragraph);
    update_scroll_range();
    // The maximum is read again here, after the range was updated for the new line count.
    if (showing_end)
        bar->setValue(bar->maximum());
    viewport()->update();
}

void LogView::rewrap_all()
{
    relayout(0);
}

// Called when the widget is shown or resized. A changed width invalidates all breaks, so
// everything is wrapped again; otherwise just the paragraphs received while hidden are. If neither
// applies, the height may still have changed, which affects the scroll range alone.
void LogView::catch_up_layout()
{
    if (!isVisible())
        return;
    if (available_width() != wrapped_width)
        relayout(0);
    else if (unwrapped_from >= 0)
        relayout(unwrapped_from);
    else
        update_scroll_range();
}

// ---- appending --------------------------------------------------------------

template <typename AppendOne>
void LogView::append_batch(int count, bool autoscroll, AppendOne append_one)
{
    // An empty batch must not reach the code below, which drops the user's selection.
    if (count == 0)
        return;
    // The scroll value is carried along as a number and given to the bar once, after the batch, so
    // the bar does not move for each chunk.
    int value = verticalScrollBar()->value();
    for (int index = 0; index < count; ++index) {
        // Each chunk first shows the end of the log as it is before the chunk.
        if (autoscroll)
            value = ensure_line_visible(total_lines() - 1, value);
        append_one(index);
    }
    // Appending moves the caret to the end and clears the selection.
    caret = anchor = end_position();
    // The range has to grow first, or setValue would cut `value` to the old maximum.
    update_scroll_range();
    verticalScrollBar()->setValue(value);
    viewport()->update();
}

void LogView::append_texts(const QVector<QString> &texts, bool autoscroll)
{
    append_batch(texts.size(), autoscroll, [&](int index) { append_text(texts[index]); });
}

void LogView::append_hex_lines(const QList<QByteArray> &chunks, bool autoscroll)
{
    append_batch(chunks.size(), autoscroll, [&](int index) { append_hex_line(chunks[index]); });
}

void LogView::append_text(const QString &text)
{
    // The first run is added to the existing last paragraph, so that one already needs wrapping
    // later. An earlier mark is kept, as it covers this paragraph too.
    if (!isVisible() && unwrapped_from < 0)
        unwrapped_from = store.count() - 1;
    const auto *units = reinterpret_cast<const char16_t *>(text.constData());
    const qint64 length = text.size();
    const ParagraphStore::Wrapper wrap = wrapper();
    qint64 run_start = 0;
    for (qint64 index = 0; index < length; ++index) {
        if (!is_paragraph_break(units[index]))
            continue;
        // "ab\r\ncd" extends the last paragraph by "ab", opens a new one, skips the line feed and,
        // after the loop, extends the new one by "cd". A CR that ends one text and an LF that
        // begins the next make two breaks.
        store.extend_last(units + run_start, index - run_start, wrap);
        store.add_paragraph();
        // CR LF within one text is a single break.
        if (units[index] == u'\r' && index + 1 < length && units[index + 1] == u'\n')
            ++index;
        run_start = index + 1;
    }
    store.extend_last(units + run_start, length - run_start, wrap);
}

void LogView::append_hex_line(const QByteArray &chunk)
{
    // Skipping empty chunks guarantees that every stored hex paragraph has at least one byte,
    // which line_of_position and position_at rely on.
    if (chunk.isEmpty())
        return;
    store.add_paragraph();
    // Unlike in append_text, the mark is set after the paragraph is added, because the chunk does
    // not touch the one before it.
    if (!isVisible() && unwrapped_from < 0)
        unwrapped_from = store.count() - 1;
    store.extend_last(chunk.constData(), chunk.size(), wrapper());
}

void LogView::clear()
{
    store.clear();
    // Restores the one empty paragraph the text log needs, as in the constructor.
    if (log_kind == Kind::text)
        store.add_paragraph();
    // Chunk numbers start again at 0, so chunks received from now on are coloured even if a search
    // had removed the colours.
    first_coloured_chunk = 0;
    unwrapped_from = -1;
    highlights.clear();
    highlights.shrink_to_fit();
    caret = anchor = 0;
    dragging = false;
    drag_scroll_timer.stop();
    update_scroll_range();
    viewport()->update();
}

// ---- positions ----------------------------------------------------------------

qint64 LogView::paragraph_count() const
{
    // The hex log ends with the empty paragraph after the last line feed.
    return log_kind == Kind::text ? store.count() : store.count() + 1;
}

// Text paragraphs are preceded by one break character each: after "ab", the next one starts at
// unit 2 but position 3. In the hex log a byte takes three positions, two digits and a TAB or line
// feed: chunks of 2 and 4 bytes start at 0 and 6, and the empty last paragraph at 18.
qint64 LogView::paragraph_start(qint64 paragraph) const
{
    if (log_kind == Kind::text)
        return store.start(paragraph) + paragraph;
    return 3 * (paragraph < store.count() ? store.start(paragraph) : store.total_units());
}

qint64 LogView::end_position() const
{
    if (log_kind == Kind::text)
        return paragraph_start(store.count() - 1) + store.length(store.count() - 1);
    return 3 * store.total_units();
}

// Finds the paragraph that holds a position; a break belongs to the paragraph it ends. In the hex
// log the end position gives store.count(), which is not a stored paragraph, so callers check
// before they ask the store about it.
qint64 LogView::paragraph_at(qint64 position) const
{
    if (log_kind == Kind::hex) {
        const qint64 byte = position / 3;
        return byte >= store.total_units() ? store.count() : store.paragraph_at_unit(byte);
    }
    return ParagraphStore::last_where(store.count(), [&](qint64 index) { return paragraph_start(index) <= position; });
}

QString LogView::paragraph_text(qint64 paragraph) const
{
    // Covers the hex log's empty last paragraph, which paragraph_count includes but the store does
    // not hold.
    if (paragraph < 0 || paragraph >= store.count())
        return QString();
    if (log_kind == Kind::hex)
        return hex_paragraph_text(store.units(paragraph), store.length(paragraph));
    return QString(reinterpret_cast<const QChar *>(store.units(paragraph)), int(store.length(paragraph)));
}

// Joins the paragraphs with line feeds, whatever character made the break. The result is as long
// as end_position(), so positions can be used as indexes into it.
QString LogView::to_plain_text() const
{
    QString text;
    for (qint64 paragraph = 0; paragraph < paragraph_count(); ++paragraph) {
        if (paragraph > 0)
            text += QLatin1Char('\n');
        text += paragraph_text(paragraph);
    }
    return text;
}

qint64 LogView::total_lines() const
{
    // The extra line is the empty one after the last chunk.
    return log_kind == Kind::text ? store.total_lines() : store.total_lines() + 1;
}

qint64 LogView::line_of_position(qint64 position) const
{
    const qint64 paragraph = paragraph_at(position);
    if (paragraph >= store.count())
        return store.total_lines();
    qint64 offset = position - paragraph_start(paragraph);
    // The store counts bytes here, not characters: offsets 3, 4 and 5 all belong to byte 1, so a
    // byte's digits and its separator share one line.
    if (log_kind == Kind::hex)
        offset = std::min<qint64>(offset / 3, store.length(paragraph) - 1);
    return store.first_line(paragraph) + store.line_of_offset(paragraph, offset);
}

// ---- colours ------------------------------------------------------------------

QColor LogView::foreground_at(qint64 position) const
{
    // An invalid QColor stands for the log's default colour.
    if (log_kind == Kind::text || position < 0 || position >= end_position())
        return QColor();
    const qint64 paragraph = paragraph_at(position);
    if (paragraph < first_coloured_chunk)
        return QColor();
    // Counted from the start of the chunk, not of the wrapped line, which matches paint_hex_line.
    const qint64 byte_in_line = (position - paragraph_start(paragraph)) / 3;
    return QColor(byte_in_line % 2 == 0 ? "black" : "gray");
}

QColor LogView::background_at(qint64 position) const
{
    // The highlights are sorted and do not overlap, so only the last one starting at or before
    // `position` can cover it. One at 10 with length 3 covers 10, 11 and 12.
    const auto after = std::upper_bound(highlights.begin(), highlights.end(), position,
                                        [](qint64 value, const Highlight &h) { return value < h.position; });
    if (after != highlights.begin() && position < std::prev(after)->position + std::prev(after)->length)
        return highlight_colour;
    return QColor();
}

// ---- selection --------------------------------------------------------------

void LogView::set_caret(qint64 position, bool keep_anchor)
{
    // Out-of-range positions are clamped, so the caret stays between 0 and the end.
    caret = std::clamp<qint64>(position, 0, end_position());
    if (!keep_anchor)
        anchor = caret;
    viewport()->update();
}

void LogView::set_cursor_position(qint64 position)
{
    set_caret(position, false);
    verticalScrollBar()->setValue(ensure_line_visible(line_of_position(caret), verticalScrollBar()->value()));
}

void LogView::select(qint64 anchor_position, qint64 cursor_position)
{
    anchor = std::clamp<qint64>(anchor_position, 0, end_position());
    // The anchor was set above, so it is kept; the caret may lie before it, and readers of the
    // selection order the two themselves.
    set_caret(cursor_position, true);
}

void LogView::select_all()
{
    select(0, end_position());
}

QString LogView::selected_text() const
{
    const qint64 begin = std::min(caret, anchor);
    const qint64 end = std::max(caret, anchor);
    QString text;
    for (qint64 paragraph = paragraph_at(begin); begin < end && paragraph < paragraph_count(); ++paragraph) {
        const qint64 start = paragraph_start(paragraph);
        if (start > end)
            break;
        // A paragraph that starts after `begin` has its preceding break inside the selection. With
        // "ab" and "c", selecting 1 to 3 gives "b" and a line feed: the second paragraph starts at
        // 3 and adds only its break.
        if (start > begin)
            text += QLatin1Char('\n');
        const QString whole = paragraph_text(paragraph);
        const qint64 from = std::max<qint64>(begin - start, 0);
        const qint64 to = std::min<qint64>(end - start, whole.size());
        if (to > from)
            text += whole.midRef(int(from), int(to - from));
    }
    return text;
}

void LogView::copy_to_clipboard(int mode) const
{
    // Without a selection the clipboard keeps what it has.
    if (has_selection())
        QApplication::clipboard()->setText(selected_text(), QClipboard::Mode(mode));
}

void LogView::copy() const
{
    copy_to_clipboard(QClipboard::Clipboard);
}

// Grows the selection both ways from the position over letters, digits and underscores. In "foo
// bar", position 3 selects "foo". With no such character on either side, the selection is empty.
// In the hex log a word is one byte's two digits.
void LogView::select_word_at(qint64 position)
{
    const qint64 paragraph = paragraph_at(position);
    const qint64 start = paragraph_start(paragraph);
    const QString text = paragraph_text(paragraph);
    const auto in_word = [&](qint64 index) {
        return index >= 0 && index < text.size() && (text.at(int(index)).isLetterOrNumber() || text.at(int(index)) == QLatin1Char('_'));
    };
    qint64 begin = position - start;
    qint64 end = begin;
    while (in_word(begin - 1))
        --begin;
    while (in_word(end))
        ++end;
    select(start + begin, start + end);
}

// ---- search -------------------------------------------------------------------

qint64 LogView::highlight_occurrences(const QString &term)
{
    // Each search replaces the previous highlights; an empty term just removes them and returns
    // -1. Otherwise the result is the last paragraph with a match. Paragraphs are searched one by
    // one, so no match spans a break.
    highlights.clear();
    // Chunks already present lose their alternating colours, while those received later get them.
    if (log_kind == Kind::hex)
        first_coloured_chunk = store.count();
    qint64 last_paragraph = -1;
    if (!term.isEmpty()) {
        for (qint64 paragraph = 0; paragraph < store.count(); ++paragraph) {
            // Hex digits have to be produced before they can be searched; text is searched in the
            // store's memory without a copy.
            QString copy = log_kind == Kind::hex ? paragraph_text(paragraph) : QString();
            QStringView text = log_kind == Kind::hex
                ? QStringView(copy)
                : QStringView(reinterpret_cast<const QChar *>(store.units(paragraph)), qsizetype(store.length(paragraph)));
            // A no-break space looks like a space and is found by one.
            if (log_kind == Kind::text && text.contains(QChar::Nbsp)) {
                // One character replaces one character, so match offsets still fit the stored
                // text.
                copy = text.toString().replace(QChar::Nbsp, QLatin1Char(' '));
                text = copy;
            }
            const qint64 start = paragraph_start(paragraph);
            // The search resumes after each match, so matches do not overlap: "aa" is found in
            // "aaaa" at 0 and 2. They are added in ascending order, which the binary searches in
            // background_at and marked_ranges need.
            for (qsizetype from = text.indexOf(term, 0, Qt::CaseInsensitive); from >= 0;
                 from = text.indexOf(term, from + term.size(), Qt::CaseInsensitive)) {
                highlights.push_back({start + from, term.size()});
                last_paragraph = paragraph;
            }
        }
    }
    viewport()->update();
    return last_paragraph;
}

// ---- scrolling ----------------------------------------------------------------

qint64 LogView::document_height() const
{
    return 2 * document_margin + total_lines() * line_pixels;
}

int LogView::scroll_value_limit() const
{
    // The scroll bar counts pixels in an int, so a taller document is cut at INT_MAX; one that
    // fits the view gives 0.
    return int(std::clamp<qint64>(document_height() - viewport()->height(), 0, INT_MAX));
}

void LogView::update_scroll_range()
{
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(line_pixels);
    bar->setRange(0, scroll_value_limit());
}

int LogView::ensure_line_visible(qint64 line, int value) const
{
    const qint64 top = document_margin + line * line_pixels;
    const qint64 bottom = top + line_pixels;
    const int height = viewport()->height();
    qint64 target = value;
    if (bottom > qint64(value) + height)
        target = bottom - height;
    else if (top < value)
        target = top;
    return int(std::clamp<qint64>(target, 0, scroll_value_limit()));
}

QRect LogView::cursor_rect() const
{
    const qint64 top = document_margin + line_of_position(caret) * line_pixels - verticalScrollBar()->value();
    // Clamping to half the int range leaves room to add the height without overflow when the caret
    // is far out of view. The rectangle sits at the left margin, whatever the caret's column.
    return QRect(document_margin, int(std::clamp<qint64>(top, INT_MIN / 2, INT_MAX / 2)), 1, line_pixels);
}

void LogView::scrollContentsBy(int, int)
{
    // Painting works from the scroll bar's value, so a repaint is all that scrolling takes.
    viewport()->update();
}

void LogView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    catch_up_layout();
}

void LogView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    catch_up_layout();
}

void LogView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        update_metrics();
}

// ---- painting -------------------------------------------------------------------

QString LogView::line_text(qint64 paragraph, qint64 line, qint64 *begin_offset) const
{
    const qint64 begin = store.line_start(paragraph, line);
    const qint64 end = line + 1 < store.line_count(paragraph) ? store.line_start(paragraph, line + 1)
                                                               : qint64(store.length(paragraph));
    *begin_offset = begin;
    const auto *units = reinterpret_cast<const QChar *>(store.units(paragraph)) + begin;
    // The string points into the store's memory and is valid only until the store changes; it is
    // meant for immediate layout.
    return QString::fromRawData(units, int(end - begin));
}

// Returns the parts of the selection or of the highlights that fall in [begin, end), cut to it.
// For the selection there is at most one range.
std::vector<std::pair<qint64, qint64>> LogView::marked_ranges(qint64 begin, qint64 end, bool selection) const
{
    std::vector<std::pair<qint64, qint64>> ranges;
    if (selection) {
        const qint64 from = std::max(std::min(caret, anchor), begin);
        const qint64 to = std::min(std::max(caret, anchor), end);
        if (from < to)
            ranges.emplace_back(from, to);
        return ranges;
    }
    auto found = std::upper_bound(highlights.begin(), highlights.end(), begin,
                                  [](qint64 value, const Highlight &h) { return value < h.position; });
    // A match that starts before this line may run into it where the paragraph was wrapped. One at
    // 8 with length 5 gives 10 to 13 on a line that starts at 10.
    if (found != highlights.begin())
        --found;
    for (; found != highlights.end() && found->position < end; ++found) {
        const qint64 from = std::max(found->position, begin);
        const qint64 to = std::min(found->position + found->length, end);
        if (from < to)
            ranges.emplace_back(from, to);
    }
    return ranges;
}

// One stored line of the text log, laid out on its own: its breaks were
// found when it was wrapped.
QTextLine LogView::lay_out_as_one_line(QTextLayout &layout) const
{
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(tab_distance);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // One space width per character is added so that spaces running past the wrapping width still
    // lie within the line. The returned line refers to `layout`, which must outlive it.
    line.setLineWidth(available_width() + layout.text().size() * space_advance);
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    return line;
}

void LogView::paint_text_line(QPainter &painter, qint64 paragraph, qint64 line, int top)
{
    qint64 begin = 0;
    const QString text = line_text(paragraph, line, &begin);
    QTextLayout layout(text, font());
    lay_out_as_one_line(layout);

    const qint64 line_start = paragraph_start(paragraph) + begin;
    QVector<QTextLayout::FormatRange> marks;
    // The selection comes after the highlights so that its colours end up on top where both cover
    // a character.
    for (bool selection : {false, true}) {
        for (const auto &[from, to] : marked_ranges(line_start, line_start + text.size(), selection)) {
            QTextLayout::FormatRange range;
            range.start = int(from - line_start);
            range.length = int(to - from);
            if (selection) {
                range.format.setBackground(palette().brush(QPalette::Highlight));
                range.format.setForeground(palette().brush(QPalette::HighlightedText));
            } else {
                range.format.setBackground(highlight_colour);
            }
            marks.append(range);
        }
    }
    painter.setPen(palette().color(QPalette::Text));
    layout.draw(&painter, QPointF(document_margin, top), marks);
}

std::vector<LogView::HexItem> LogView::hex_line_items(qint64 paragraph, qint64 line) const
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(store.units(paragraph));
    const qint64 begin = store.line_start(paragraph, line);
    const qint64 end = line + 1 < store.line_count(paragraph) ? store.line_start(paragraph, line + 1)
                                                               : qint64(store.length(paragraph));
    std::vector<HexItem> items;
    items.reserve(size_t(end - begin));
    qint64 stops = 0;
    for (qint64 byte = begin; byte < end; ++byte) {
        // Stops are counted the same way as in wrap_hex, so the painted bytes end where the line
        // was broken. `x` is measured from the document margin.
        items.push_back({byte, stops * tab_stop()});
        stops += hex_pair_stops[bytes[byte]];
    }
    return items;
}

void LogView::paint_hex_line(QPainter &painter, qint64 paragraph, qint64 line, int top)
{
    const std::vector<HexItem> items = hex_line_items(paragraph, line);
    if (items.empty())
        return;
    const auto *bytes = reinterpret_cast<const unsigned char *>(store.units(paragraph));
    const qint64 chunk_length = store.length(paragraph);
    const qint64 paragraph_position = paragraph_start(paragraph);
    const qint64 begin = paragraph_position + 3 * items.front().byte;
    const qint64 end = paragraph_position + 3 * (items.back().byte + 1);

    // Left and right edge of character `position` of this line.
    const auto span = [&](qint64 position) -> std::pair<qreal, qreal> {
        const qint64 character = position - paragraph_position;
        // Valid only for positions on this line, which marked_ranges ensures. Offset 7 in the
        // chunk is byte 2, character 1: its second digit.
        const size_t index = size_t(character / 3 - items.front().byte);
        const HexItem &item = items[index];
        const unsigned char byte = bytes[item.byte];
        const qreal digits_end = item.x + hex_pair_advance[byte];
        switch (character % 3) {
        case 0:
            return {item.x, item.x + hex_digit_advance[byte >> 4]};
        case 1:
            return {item.x + hex_digit_advance[byte >> 4], digits_end};
        default:
            if (index + 1 < items.size())
                return {digits_end, items[index + 1].x};
            // The last byte on the line has no neighbour to end its gap. If the chunk goes on, the
            // TAB reaches to the next stop; at the chunk's end the line feed is shown one space
            // wide.
            return {digits_end, item.byte + 1 < chunk_length ? item.x + hex_pair_stops[byte] * tab_stop()
                                                             : digits_end + space_advance};
        }
    };
    const auto fill = [&](qint64 from, qint64 to, const QBrush &brush) {
        for (qint64 position = from; position < to; ++position) {
            const auto [left, right] = span(position);
            painter.fillRect(QRectF(document_margin + left, top, right - left, line_pixels), brush);
        }
    };
    // Backgrounds go first, highlights below the selection, and the digits are drawn over both.
    for (const auto &[from, to] : marked_ranges(begin, end, false))
        fill(from, to, highlight_colour);
    const auto selected = marked_ranges(begin, end, true);
    for (const auto &[from, to] : selected)
        fill(from, to, palette().brush(QPalette::Highlight));

    const bool coloured = paragraph >= first_coloured_chunk;
    const QColor black("black");
    const QColor gray("gray");
    const QColor plain = palette().color(QPalette::Text);
    const QColor selected_colour = palette().color(QPalette::HighlightedText);
    for (const HexItem &item : items) {
        const qint64 digits = paragraph_position + 3 * item.byte;
        // Both digits are drawn as one text in one colour, so a byte takes the selection's text
        // colour only when both are selected. The range's end is exclusive, hence `digits + 2`.
        const bool in_selection = !selected.empty() && selected.front().first <= digits && digits + 2 <= selected.front().second;
        painter.setPen(in_selection ? selected_colour : !coloured ? plain : item.byte % 2 == 0 ? black : gray);
        painter.drawStaticText(QPointF(document_margin + item.x, top), hex_pairs[bytes[item.byte]]);
    }
}

void LogView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const int value = verticalScrollBar()->value();
    const int height = viewport()->height();
    const qint64 lines = store.total_lines();
    qint64 line = std::max<qint64>(0, (qint64(value) - document_margin) / line_pixels);
    if (line >= lines)
        return;
    qint64 paragraph = store.paragraph_at_line(line);
    for (; line < lines; ++line) {
        const qint64 top = document_margin + line * line_pixels - value;
        if (top >= height)
            break;
        // The paragraph is looked up once for the first line and then moved along with the lines,
        // which saves a search per line.
        while (paragraph + 1 < store.count() && store.first_line(paragraph + 1) <= line)
            ++paragraph;
        const qint64 line_in_paragraph = line - store.first_line(paragraph);
        if (log_kind == Kind::text)
            paint_text_line(painter, paragraph, line_in_paragraph, int(top));
        else
            paint_hex_line(painter, paragraph, line_in_paragraph, int(top));
    }
}

// ---- mouse and keys ---------------------------------------------------------------

qint64 LogView::position_at(const QPoint &viewport_point) const
{
    const qint64 document_y = qint64(viewport_point.y()) + verticalScrollBar()->value() - document_margin;
    // Points above the log count as its first line and points below as its last, so a drag outside
    // the view still gives a position.
    const qint64 line = std::clamp<qint64>(document_y < 0 ? 0 : document_y / line_pixels, 0, total_lines() - 1);
    if (line >= store.total_lines())
        return end_position();
    const qint64 paragraph = store.paragraph_at_line(line);
    const qint64 line_in_paragraph = line - store.first_line(paragraph);
    const qreal x = viewport_point.x() - document_margin;

    if (log_kind == Kind::text) {
        qint64 begin = 0;
        const QString text = line_text(paragraph, line_in_paragraph, &begin);
        QTextLayout layout(text, font());
        return paragraph_start(paragraph) + begin + lay_out_as_one_line(layout).xToCursor(x);
    }

    const std::vector<HexItem> items = hex_line_items(paragraph, line_in_paragraph);
    const auto *bytes = reinterpret_cast<const unsigned char *>(store.units(paragraph));
    const qint64 paragraph_position = paragraph_start(paragraph);
    for (size_t index = 0; index < items.size(); ++index) {
        const HexItem &item = items[index];
        const unsigned char byte = bytes[item.byte];
        const qreal first = hex_digit_advance[byte >> 4];
        const qreal digits = hex_pair_advance[byte];
        const qreal next = index + 1 < items.size() ? items[index + 1].x : item.x + hex_pair_stops[byte] * tab_stop();
        if (x >= next)
            continue;
        const qint64 digit_position = paragraph_position + 3 * item.byte;
        // Picks the nearest character edge. With digits ending at 7 and 14 and the next byte at
        // 20, x below 3.5 gives the position before the byte, below 10.5 between its digits, below
        // 17 before the TAB, and otherwise after it.
        if (x < item.x + first / 2)
            return digit_position;
        if (x < item.x + first + (digits - first) / 2)
            return digit_position + 1;
        if (x < digits + item.x + (next - item.x - digits) / 2)
            return digit_position + 2;
        return digit_position + 3;
    }
    // Right of the last byte's gap, the position is after its digits but before its separator, so
    // the caret stays on this line.
    return paragraph_position + 3 * (items.back().byte + 1) - 1;
}

void LogView::drag_to(const QPoint &viewport_point)
{
    drag_point = viewport_point;
    set_caret(position_at(viewport_point), true);
    const bool outside = viewport_point.y() < 0 || viewport_point.y() >= viewport()->height();
    // A running timer is not started again, because that would restart its interval and frequent
    // mouse moves could hold off the scrolling.
    if (outside && !drag_scroll_timer.isActive())
        drag_scroll_timer.start();
    else if (!outside)
        drag_scroll_timer.stop();
}

void LogView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // With Shift the anchor stays, so the click extends the selection.
    set_caret(position_at(event->pos()), event->modifiers() & Qt::ShiftModifier);
    dragging = true;
    drag_point = event->pos();
}

void LogView::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging && (event->buttons() & Qt::LeftButton))
        drag_to(event->pos());
}

void LogView::mouseReleaseEvent(QMouseEvent *event)
{
    // Ignores releases that do not end a drag begun in this view.
    if (event->button() != Qt::LeftButton || !dragging)
        return;
    dragging = false;
    drag_scroll_timer.stop();
    // Where the platform has a separate mouse selection, as X11 does, finishing a drag fills it;
    // the ordinary clipboard is left alone.
    if (QApplication::clipboard()->supportsSelection())
        copy_to_clipboard(QClipboard::Selection);
}

void LogView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // This does not set `dragging`, so moving the mouse before the button is released leaves the
    // word selected.
    if (event->button() == Qt::LeftButton)
        select_word_at(position_at(event->pos()));
}

void LogView::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::SelectAll) {
        select_all();
    } else if (event == QKeySequence::MoveToStartOfDocument) {
        // Jumping to the start or end moves only the view; caret and selection stay as they are.
        verticalScrollBar()->setValue(0);
    } else if (event == QKeySequence::MoveToEndOfDocument) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void LogView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copy_action = menu.addAction(tr("&Copy"), this, &LogView::copy);
    copy_action->setShortcut(QKeySequence::Copy);
    // The entries are enabled from the state at the time the menu opens.
    copy_action->setEnabled(has_selection());
    QAction *select_all_action = menu.addAction(tr("Select All"), this, &LogView::select_all);
    select_all_action->setShortcut(QKeySequence::SelectAll);
    select_all_action->setEnabled(end_position() > 0);
    menu.exec(event->globalPos());
}
