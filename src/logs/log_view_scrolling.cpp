// Where the log's view stands, and the events that move it.

#include "logs/log_view.h"

#include "journal/chunk_source.h"
#include "logs/hex_log_layout.h"
#include "logs/log_clipboard.h"
#include "logs/log_accessible.h"
#include "logs/journal_search.h"
#include "logs/log_search.h"
#include "logs/match_stepper.h"
#include "logs/paragraph_store.h"
#include "logs/receive_time_tip.h"
#include "logs/tab_stops.h"
#include "logs/text_log_layout.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QToolTip>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <optional>

// ---- scrolling ----------------------------------------------------------------

qint64 LogView::document_height() const
{
    return 2 * document_margin + layout->content_height();
}

qint64 LogView::scroll_offset_limit() const
{
    // Zero when the whole document fits: 1000 pixels in a viewport of 300 give 700, in one of 1200
    // give 0.
    return std::max<qint64>(0, document_height() - viewport()->height());
}

void LogView::set_scroll_bar_range_limit(int limit)
{
    scroll_mapping.set_range_limit(limit);
    update_scroll_range();
}

qint64 LogView::scroll_offset() const
{
    return scroll_mapping.offset_of(verticalScrollBar()->value(), scroll_offset_limit());
}

void LogView::set_scroll_offset(qint64 offset)
{
    const qint64 limit = scroll_offset_limit();
    offset = std::clamp<qint64>(offset, 0, limit);
    // Read before set_exact() changes the mapping that scroll_offset() goes through; afterwards
    // the old offset could not be compared.
    const qint64 before = scroll_offset();
    verticalScrollBar()->setValue(scroll_mapping.set_exact(offset, limit));
    // The bar may stay on its value while the offset moves within it.
    if (scroll_offset() != before)
        viewport()->update();
}

void LogView::update_scroll_range()
{
    QScrollBar *bar = verticalScrollBar();
    const qint64 limit = scroll_offset_limit();
    const double scale = scroll_mapping.pixels_per_value(limit);
    // Steps are in bar values, not pixels: at 4 pixels per value a viewport of 600 pages by 150
    // and an arrow moves 5. At 50 pixels per value 20 / 50 truncates to 0, so the floor of 1 keeps
    // the arrows working.
    bar->setPageStep(std::max(1, int(viewport()->height() / scale)));
    // A text edit's step for arrows and the wheel, whatever the font.
    bar->setSingleStep(std::max(1, int(20 / scale)));
    bar->setRange(0, scroll_mapping.bar_range(limit));
}

// Only computes the offset; the caller scrolls. With a viewport of 100 at offset 50, a line from
// 160 to 176 gives 76, one starting at 30 gives 30, and one already in view leaves 50. A line too
// tall for the view that reaches below it is aligned by its bottom.
qint64 LogView::ensure_line_visible(qint64 line, qint64 value) const
{
    const qint64 top = document_margin + layout->line_y(line);
    const qint64 bottom = top + layout->line_height_of(line);
    const int height = viewport()->height();
    qint64 target = value;
    if (bottom > qint64(value) + height)
        target = bottom - height;
    else if (top < value)
        target = top;
    return std::clamp<qint64>(target, 0, scroll_offset_limit());
}

qint64 LogView::line_count() const
{
    return layout->lines().total_lines();
}

qint64 LogView::line_of_position(qint64 position) const
{
    return layout->line_of_position(std::clamp<qint64>(position, 0, end_position()));
}

qint64 LogView::line_start_position(qint64 line) const
{
    return layout->line_start_position(std::clamp<qint64>(line, 0, layout->lines().total_lines() - 1));
}

void LogView::scroll_to_position(qint64 position)
{
    // A deliberate move ends the settled autoscroll, or the next change of width would take the
    // view back to it.
    settled_autoscroll = -1;
    set_scroll_offset(ensure_line_visible(line_of_position(position), scroll_offset()));
    // Once all is wrapped, line heights above no longer shift, so there is nothing to hold in
    // place.
    kept_in_view = layout->lines().wrapped() ? -1 : position;
}

QRect LogView::cursor_rect() const
{
    return cursor_rect(caret);
}

QRect LogView::cursor_rect(qint64 position) const
{
    position = std::clamp<qint64>(position, 0, end_position());
    const qint64 line = layout->line_of_position(position);
    const qint64 paragraph = layout->lines().paragraph_at_line(line);
    const qreal x = layout->x_in_line(paragraph, line - layout->lines().first_line(paragraph), position);
    const qint64 top = document_margin + layout->line_y(line) - scroll_offset();
    // A caret far off screen can lie beyond an int in a tall document; half the int range leaves
    // room to add the height without overflow.
    return QRect(qRound(document_margin + x), int(std::clamp<qint64>(top, INT_MIN / 2, INT_MAX / 2)), 1, layout->line_height_of(line));
}

void LogView::scrollContentsBy(int, int)
{
    // The deltas count bar values, which may each stand for many pixels, so the whole viewport is
    // redrawn instead of shifted.
    viewport()->update();
}

void LogView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Only a new width wraps the lines differently; a change of height alone does not bring the
    // autoscroll back.
    if (settled_autoscroll >= 0 && event->size().width() != event->oldSize().width())
        pending_autoscroll = settled_autoscroll;
    catch_up_layout();
}

void LogView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    measure_tab_stops();
    // Showing the log again after it was hidden leaves the view where the user had it.
    if (!shown_before) {
        shown_before = true;
        pending_autoscroll = caret;
    }
    catch_up_layout();
}

void LogView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Ctrl and the wheel end up here too, through setFont(). The layout gets the font and the
        // tab stops before catch_up_layout(), as both decide where lines wrap.
        layout->set_font(font());
        measure_tab_stops();
        catch_up_layout();
    }
}
