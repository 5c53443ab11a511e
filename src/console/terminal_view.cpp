/*
 * Renders the emulator's lines into an image and shows that image in the viewport. feed passes
 * bytes to the emulator and arms frame_timer; its timeout syncs the scroll bar, renders the frame
 * and asks for a paint, which normally just copies the image. Scroll position and selection use
 * the emulator's line numbers, where screen row r is line scrolled_lines() + r, while the scroll
 * bar holds offsets from first_kept_line(). A font change must update the cell size before the
 * emulator is refitted, since rows and columns are derived from it.
 */
#include "console/terminal_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

// 60 frames a second at the most.
constexpr int frame_interval_ms = 16;

} // namespace

TerminalView::TerminalView(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(false);
    // Qt then erases nothing before a paint, so the frame has to cover the whole viewport;
    // render_frame fills it first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    frame_timer.setSingleShot(true);
    frame_timer.setTimerType(Qt::PreciseTimer);
    connect(&frame_timer, &QTimer::timeout, this, &TerminalView::repaint_now);
    // Answers to the device's queries go out only while someone looks: a
    // page nobody uses sends nothing.
    emulator.set_reply_handler([this](const QByteArray &reply) {
        if (isVisible())
            emit send_requested(reply);
    });
    emulator.set_scrollback_limit(10000);
    update_cell_size();
}

QSize TerminalView::sizeHint() const
{
    return QSize(int(40 * cell_width) + verticalScrollBar()->sizeHint().width() + 2 * frameWidth(),
                 6 * cell_height + 2 * frameWidth());
}

void TerminalView::feed(const char *bytes, qint64 size)
{
    // A negative size would turn into a huge one in the cast to size_t.
    if (size <= 0)
        return;
    emulator.feed(bytes, size_t(size));
    schedule_repaint();
}

void TerminalView::set_scrollback_limit(int lines)
{
    emulator.set_scrollback_limit(lines);
    schedule_repaint();
}

void TerminalView::schedule_repaint()
{
    // A hidden view needs no timer because showEvent renders, and a timer already running will
    // pick up this change too.
    if (!isVisible() || frame_timer.isActive())
        return;
    // The wait is what remains of the interval: 11 ms if the last frame was 5 ms ago, 0 if it was
    // 40 ms ago or there was none.
    const qint64 since = since_paint.isValid() ? since_paint.elapsed() : frame_interval_ms;
    frame_timer.start(int(std::max<qint64>(0, frame_interval_ms - since)));
}

void TerminalView::repaint_now()
{
    // Comes before rendering, as it may move the top line that the frame starts from. Rendering
    // then clears frame_dirty, so the paint requested last only copies.
    sync_scroll_bar();
    render_frame();
    viewport()->update();
}

void TerminalView::redraw()
{
    // Rendering is left to paintEvent, so several calls before the next paint cost one frame.
    frame_dirty = true;
    viewport()->update();
}

void TerminalView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    // Resizes while hidden did not refit the emulator, so the grid may be stale until here.
    fit_emulator_to_view();
    repaint_now();
}

void TerminalView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (isVisible())
        fit_emulator_to_view();
    schedule_repaint();
}

void TerminalView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        update_cell_size();
        if (isVisible())
            fit_emulator_to_view();
        else
            fit_emulator_to_size(size());
        redraw();
    }
}

void TerminalView::update_cell_size()
{
    const QFontMetricsF metrics(font());
    // Both sizes are divisors later, hence the minimum of 1. The width of one letter serves every
    // column and stays fractional; the height is rounded up to whole pixels.
    cell_width = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('M')));
    cell_height = std::max(1, int(std::ceil(metrics.height())));
    cell_ascent = int(std::round(metrics.ascent()));
}

void TerminalView::fit_emulator_to_view()
{
    fit_emulator_to_viewport(viewport()->size());
}

void TerminalView::fit_emulator_to_size(const QSize &view_size)
{
    // Once shown, the viewport's real size decides.
    if (isVisible())
        return;
    // The viewport: the view less its frame and the scroll bar, which is always there.
    const int frame = 2 * frameWidth();
    fit_emulator_to_viewport(QSize(view_size.width() - frame - verticalScrollBar()->sizeHint().width(),
                                   view_size.height() - frame));
}

void TerminalView::fit_emulator_to_viewport(const QSize &viewport_size)
{
    // Partial cells are dropped: 800 pixels at a cell width of 8.4 give 95 columns. However small
    // the viewport, 2 columns and 1 row remain.
    const int columns = std::max(2, int(viewport_size.width() / cell_width));
    const int rows = std::max(1, viewport_size.height() / cell_height);
    emulator.resize(rows, columns);
    sync_scroll_bar();
}

void TerminalView::sync_scroll_bar()
{
    QScrollBar *bar = verticalScrollBar();
    const qint64 first = emulator.first_kept_line();
    const qint64 bottom_top = emulator.scrolled_lines();
    if (following)
        shown_top_line = bottom_top;
    // Lines dropped from the scrollback can overtake a scrolled-up view: with a top line of 150
    // and the oldest kept line now 200, the view moves to 200.
    shown_top_line = std::clamp(shown_top_line, first, bottom_top);
    if (shown_top_line == bottom_top)
        following = true;
    // Changing the range or value calls scrollContentsBy, which would take the half-updated bar
    // for a scroll by the user and overwrite shown_top_line.
    syncing_scroll_bar = true;
    bar->setRange(0, int(bottom_top - first));
    bar->setPageStep(emulator.rows());
    bar->setSingleStep(1);
    bar->setValue(int(shown_top_line - first));
    syncing_scroll_bar = false;
}

void TerminalView::scrollContentsBy(int, int)
{
    if (syncing_scroll_bar)
        return;
    shown_top_line = emulator.first_kept_line() + verticalScrollBar()->value();
    // Scrolling back down to the end resumes following.
    following = shown_top_line >= emulator.scrolled_lines();
    redraw();
}

qint64 TerminalView::top_line() const
{
    // While following, the emulator is asked directly, so lines that arrived since the last sync
    // count.
    return following ? emulator.scrolled_lines() : shown_top_line;
}

void TerminalView::scroll_to_bottom()
{
    if (following)
        return;
    // Set before the sync, which moves the top line to the bottom only when following.
    following = true;
    sync_scroll_bar();
    redraw();
}

void TerminalView::scroll_by_lines(int lines)
{
    // Brings the range up to date first, since setValue clamps to it. The new value then reaches
    // shown_top_line through scrollContentsBy.
    sync_scroll_bar();
    QScrollBar *bar = verticalScrollBar();
    bar->setValue(bar->value() + lines);
}

QColor TerminalView::cell_colour(quint32 colour, bool foreground) const
{
    if (colour == TerminalCell::default_colour) {
        // The default colour is a marker resolved here from the palette; on a reversed screen text
        // takes Base and background takes Text. Explicit colours are not swapped.
        const bool text = foreground != emulator.is_screen_reversed();
        return palette().color(text ? QPalette::Text : QPalette::Base);
    }
    return QColor(QRgb(colour));
}

bool TerminalView::is_selected(qint64 line, int column) const
{
    const Position cell{line, column};
    return !(cell < selection_start) && cell < selection_end;
}

void TerminalView::paintEvent(QPaintEvent *)
{
    // The window may repaint this area for reasons of its own (a widget
    // beside it changed): that shows the last frame again instead of
    // drawing a new one, so frames stay at most 60 a second.
    const QSize pixels = viewport()->size() * viewport()->devicePixelRatioF();
    // Comparing device pixels also catches a move to a screen with another pixel ratio.
    if (frame_dirty || frame.size() != pixels)
        render_frame();
    QPainter painter(viewport());
    painter.drawImage(QPoint(0, 0), frame);
}

void TerminalView::render_frame()
{
    // Restarted for every frame, whoever asked for it, so schedule_repaint measures from the
    // latest one.
    since_paint.start();
    frame_dirty = false;
    ++paints;
    const qreal ratio = viewport()->devicePixelRatioF();
    const QSize pixels = viewport()->size() * ratio;
    if (frame.size() != pixels) {
        frame = QImage(pixels, QImage::Format_RGB32);
        // Lets the painter work in logical pixels, the unit of the cell sizes.
        frame.setDevicePixelRatio(ratio);
    }
    QPainter painter(&frame);
    // Also covers the strip beside and below the grid, and the cells whose default background
    // paint_line leaves out.
    painter.fillRect(QRect(QPoint(0, 0), viewport()->size()), cell_colour(TerminalCell::default_colour, false));
    const qint64 first = top_line();
    for (int row = 0; row < emulator.rows(); ++row)
        paint_line(painter, first + row, row * cell_height);

    const qint64 cursor_line = emulator.scrolled_lines() + emulator.cursor_row();
    if (emulator.is_cursor_visible() && cursor_line >= first && cursor_line < first + emulator.rows()) {
        const QRectF cell(emulator.cursor_column() * cell_width, double(cursor_line - first) * cell_height,
                          cell_width, cell_height);
        const QColor colour = cell_colour(TerminalCell::default_colour, true);
        if (hasFocus()) {
            // XOR with white inverts the pixels, so the character under the cursor stays readable;
            // this needs the text to be drawn already.
            painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            painter.fillRect(cell, Qt::white);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        } else {
            painter.setPen(colour);
            // The half-pixel inset keeps the outline inside its cell.
            painter.drawRect(cell.adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }
}

void TerminalView::paint_line(QPainter &painter, qint64 line, int y)
{
    const TerminalCell *cells = emulator.line_cells(line, scratch);
    const int columns = emulator.columns();
    const QFont base = font();
    int column = 0;
    while (column < columns) {
        const TerminalCell &first = cells[column];
        const bool selected = has_selection() && is_selected(line, column);
        // A run: cells that look alike, ASCII only, so the text's advance is
        // the cells'; any other character is drawn in its own cells.
        int end = column + 1;
        const bool plain = first.character < 0x80 && first.width == 1;
        if (plain) {
            // A run also ends at the selection's edge: ten like cells with columns 3 to 5 selected
            // are drawn as 0 to 2, 3 to 5 and 6 to 9.
            while (end < columns && cells[end].same_look(first) && cells[end].character < 0x80 && cells[end].width == 1
                   && (has_selection() ? is_selected(line, end) == selected : !selected))
                ++end;
        } else if (first.width == 2 && end < columns && cells[end].character == TerminalCell::wide_tail) {
            // Takes the tail along, so background and character span both cells.
            ++end;
        }
        QColor foreground = cell_colour(first.foreground, true);
        QColor background = cell_colour(first.background, false);
        // Swapped after the defaults are resolved, so reverse works on default colours too; the
        // selection's colours then override either result.
        if (first.attributes & TerminalCell::reverse)
            std::swap(foreground, background);
        if (selected) {
            foreground = palette().color(QPalette::HighlightedText);
            background = palette().color(QPalette::Highlight);
        }
        const QRectF area(column * cell_width, y, (end - column) * cell_width, cell_height);
        if (background != cell_colour(TerminalCell::default_colour, false))
            painter.fillRect(area, background);

        // Stays empty for a tail without its wide character, which shows just its background.
        QString text;
        if (plain) {
            text.reserve(end - column);
            for (int index = column; index < end; ++index)
                text.append(QLatin1Char(cells[index].character == 0 ? ' ' : char(cells[index].character)));
        } else if (first.character != TerminalCell::wide_tail) {
            const char32_t character = first.character;
            text = QString::fromUcs4(&character, 1);
        }
        const bool underline = first.attributes & (TerminalCell::underline | TerminalCell::double_underline);
        // Blank cells are skipped unless a line runs through or under them.
        if (!text.trimmed().isEmpty() || underline || (first.attributes & TerminalCell::strike)) {
            QFont look = base;
            look.setBold(first.attributes & TerminalCell::bold);
            look.setItalic(first.attributes & TerminalCell::italic);
            look.setUnderline(underline);
            look.setStrikeOut(first.attributes & TerminalCell::strike);
            painter.setFont(look);
            painter.setPen(foreground);
            // drawText takes the baseline, hence the ascent.
            painter.drawText(QPointF(area.left(), y + cell_ascent), text);
        }
        column = end;
    }
}

QString TerminalView::screen_text() const
{
    QStringList lines;
    for (int row = 0; row < emulator.rows(); ++row)
        lines.append(emulator.line_text(emulator.scrolled_lines() + row));
    // Empty rows between filled ones stay, so line positions are kept.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.join(QLatin1Char('\n'));
}

QString TerminalView::selected_text() const
{
    if (!has_selection())
        return QString();
    QStringList lines;
    for (qint64 line = selection_start.line; line <= selection_end.line; ++line) {
        const int first = line == selection_start.line ? selection_start.column : 0;
        const int end = line == selection_end.line ? selection_end.column : emulator.columns();
        lines.append(emulator.line_text(line, first, end));
    }
    return lines.join(QLatin1Char('\n'));
}

void TerminalView::select_all()
{
    // Up to the last row with something on it, or the cursor's.
    qint64 last = emulator.scrolled_lines() + emulator.cursor_row();
    // Searches upwards from the bottom row and stops at the cursor's row, which is included even
    // when empty.
    for (qint64 line = emulator.scrolled_lines() + emulator.rows() - 1; line > last; --line)
        if (!emulator.line_text(line).isEmpty()) {
            last = line;
            break;
        }
    // Starts in the scrollback, not at the screen's top; the end column lies one past the last
    // cell, so the final row is whole.
    selection_start = {emulator.first_kept_line(), 0};
    selection_end = {last, emulator.columns()};
    redraw();
}

void TerminalView::copy()
{
    // Without a selection the clipboard keeps its content.
    if (has_selection())
        QApplication::clipboard()->setText(selected_text());
}
