#include "logs/log_view.h"

#include "journal/chunk_source.h"
#include "logs/log_layout.h"
#include "logs/paragraph_store.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

// The log's mouse, keys, wheel and context menu: as a read-only text edit's.

// ---- mouse and keys ---------------------------------------------------------------

// Hit as a text document hits: the paragraph whose box reaches down to the
// point (its bottom edge included), then the first of its lines whose box
// does; below its last line, the end of the paragraph.
qint64 LogView::position_at(const QPoint &viewport_point) const
{
    const qint64 document_y = qint64(viewport_point.y()) + scroll_offset() - document_margin;
    const qint64 paragraph = layout->last_paragraph_where([&](qint64 index) { return layout->line_y(layout->lines().first_line(index)) < document_y; });
    const qint64 first = layout->lines().first_line(paragraph);
    const qint64 lines = (paragraph + 1 < layout->lines().count() ? layout->lines().first_line(paragraph + 1) : layout->lines().total_lines()) - first;
    // Past every line whose bottom is above the point (`lines` when all are).
    const qint64 line = last_index_where(lines + 1, [&](qint64 passed) {
        return passed == 0 || layout->line_y(first + passed - 1) + layout->line_height_of(first + passed - 1) <= document_y;
    });
    if (line >= lines)
        return paragraph_start(paragraph) + layout->paragraph_length(paragraph);
    return layout->position_in_line(paragraph, line, viewport_point.x() - document_margin);
}

void LogView::drag_to(const QPoint &viewport_point)
{
    drag_point = viewport_point;
    const qint64 position = position_at(viewport_point);
    if (dragged_word.first >= 0) {
        // As a text edit extends a double-clicked word: to the nearer edge
        // of the word under the mouse, while the mouse is over that word.
        if (position >= dragged_word.first && position <= dragged_word.second) {
            select(dragged_word.first, dragged_word.second);
        } else {
            const auto [word_begin, word_end] = word_at(position, WordEdge::around);
            const qreal x = viewport_point.x();
            const qreal begin_x = cursor_rect(word_begin).x();
            const qreal end_x = cursor_rect(word_end).x();
            if (word_end > word_begin && layout->line_of_position(word_begin) == layout->line_of_position(word_end)
                && x >= begin_x && x <= end_x) {
                const qint64 anchor_edge = position < dragged_word.first ? dragged_word.second : dragged_word.first;
                select(anchor_edge, x - begin_x < end_x - x ? word_begin : word_end);
            }
        }
    } else {
        set_caret(position, true);
    }
    const bool outside = viewport_point.y() < 0 || viewport_point.y() >= viewport()->height();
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
    dragging = true;
    drag_point = event->pos();
    if (triple_click_timer.isActive()
        && (event->pos() - double_click_point).manhattanLength() < QApplication::startDragDistance()) {
        triple_click_timer.stop();
        dragged_word = {-1, -1};
        select_paragraph_at(position_at(event->pos()));
        return;
    }
    dragged_word = {-1, -1};
    set_caret(position_at(event->pos()), event->modifiers() & Qt::ShiftModifier);
}

void LogView::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging && (event->buttons() & Qt::LeftButton))
        drag_to(event->pos());
}

void LogView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !dragging)
        return;
    dragging = false;
    drag_scroll_timer.stop();
    offer_selection();
}

void LogView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragging = true;
    double_click_point = event->pos();
    triple_click_timer.start(QApplication::doubleClickInterval());
    dragged_word = word_at(position_at(event->pos()), WordEdge::under_cursor);
    select(dragged_word.first, dragged_word.second);
    offer_selection();
}

void LogView::keyPressEvent(QKeyEvent *event)
{
    // What a read-only text edit does with keys: copy and select all, page
    // with Space, go to the top or bottom with a plain Home or End, and
    // leave the rest to the scroll area (arrows and page keys).
    QScrollBar *bar = verticalScrollBar();
    if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::SelectAll) {
        select_all();
    } else if (event->key() == Qt::Key_Space) {
        bar->triggerAction(event->modifiers() & Qt::ShiftModifier ? QAbstractSlider::SliderPageStepSub
                                                                  : QAbstractSlider::SliderPageStepAdd);
    } else if (event->key() == Qt::Key_Home && event->modifiers() == Qt::NoModifier) {
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
    } else if (event->key() == Qt::Key_End && event->modifiers() == Qt::NoModifier) {
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

// Ctrl and the wheel zoom, as in a read-only text edit.
void LogView::wheelEvent(QWheelEvent *event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    const float steps = event->angleDelta().y() / 120.f;
    if (steps == 0.f)
        return;
    QFont zoomed = font();
    const float size = float(zoomed.pointSizeF()) + steps;
    if (size <= 0)
        return;
    zoomed.setPointSizeF(size);
    setFont(zoomed);
}

// The menu of a read-only text edit, in its words so Qt's translations apply.
void LogView::contextMenuEvent(QContextMenuEvent *event)
{
    const auto shortcut = [](QKeySequence::StandardKey key) {
        if (QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus))
            return QString();
        return QLatin1Char('\t') + QKeySequence(key).toString(QKeySequence::NativeText);
    };
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *copy_action = menu->addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy") + shortcut(QKeySequence::Copy),
                                           this, &LogView::copy);
    copy_action->setIcon(QIcon::fromTheme(QStringLiteral("edit-copy")));
    copy_action->setObjectName(QStringLiteral("edit-copy"));
    copy_action->setEnabled(has_selection());
    menu->addSeparator();
    QAction *select_all_action = menu->addAction(
        QCoreApplication::translate("QWidgetTextControl", "Select All") + shortcut(QKeySequence::SelectAll), this,
        &LogView::select_all);
    select_all_action->setIcon(QIcon::fromTheme(QStringLiteral("edit-select-all")));
    select_all_action->setObjectName(QStringLiteral("select-all"));
    select_all_action->setEnabled(end_position() > 0);
    menu->addSeparator();
    // Whatever was received since the last Clear can be saved, even when
    // none of it shows as text.
    const bool received = journal_of_session && journal_of_session->chunk_count() > first_shown_chunk;
    QAction *save_as_action = menu->addAction(QStringLiteral("Save As\u2026"), this, &LogView::save_as_requested);
    save_as_action->setObjectName(QStringLiteral("save-as"));
    save_as_action->setEnabled(received);
    QAction *save_raw_action =
        menu->addAction(QStringLiteral("Save Raw Bytes\u2026"), this, &LogView::save_raw_bytes_requested);
    save_raw_action->setObjectName(QStringLiteral("save-raw-bytes"));
    save_raw_action->setEnabled(received);
    // The window's own switches for this log.
    if (!actions().isEmpty()) {
        menu->addSeparator();
        menu->addActions(actions());
    }
    menu->popup(event->globalPos());
}
