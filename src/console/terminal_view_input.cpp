/*
 * Turns the keys, input-method text, mouse actions and menu choices a terminal page receives into
 * bytes for the device or changes to the view. Key presses, composed text and pastes meet in
 * send_typed(), which scrolls to the bottom, emits the bytes and feeds them to the screen too when
 * local echo is on. Mouse handlers share an anchor, a start and an end, all in positions from
 * position_at(), and the `selecting` flag ties press, move and release into one drag.
 */
#include "console/terminal_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

// A line break in pasted text goes out as the Return key would send it.
QByteArray with_line_ends(const QString &text, const QByteArray &line_end)
{
    // The pair goes first: were lone CRs replaced before it, "a\r\nb" would become two line
    // breaks.
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // A final break leaves an empty last piece, so "ls\n" splits into "ls" and "" and still ends
    // with line_end.
    const QList<QByteArray> lines = unified.toUtf8().split('\n');
    QByteArray joined;
    for (int index = 0; index < lines.size(); ++index) {
        if (index > 0)
            joined += line_end;
        joined += lines.at(index);
    }
    return joined;
}

} // namespace

bool TerminalView::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Ctrl+Q is XON and Alt+F is Meta-f to a device: while the page has
        // the focus, such keys are typed, not the window's shortcuts.
        auto *key = static_cast<QKeyEvent *>(event);
        // Accepting the override makes Qt deliver the key as an ordinary KeyPress, which then
        // reaches keyPressEvent().
        if (terminal_takes_key(*key)) {
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        // Tab and Backtab go to the device, not to the next widget.
        auto *key = static_cast<QKeyEvent *>(event);
        // Handled ahead of the base class, whose event() would use these keys to move the focus.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void TerminalView::keyPressEvent(QKeyEvent *event)
{
    const TerminalKeyAction action = terminal_key_action(*event, emulator, key_choices);
    switch (action.kind) {
    case TerminalKeyAction::send:
        send_typed(action.bytes, action.echo);
        break;
    case TerminalKeyAction::copy:
        copy();
        break;
    case TerminalKeyAction::paste:
        paste();
        break;
    case TerminalKeyAction::page_up:
        // One row less than a page, so a line of context stays in view: 24 rows scroll by 23. A
        // single row still scrolls by 1.
        scroll_by_lines(-std::max(1, emulator.rows() - 1));
        break;
    case TerminalKeyAction::page_down:
        scroll_by_lines(std::max(1, emulator.rows() - 1));
        break;
    case TerminalKeyAction::nothing:
        // Returns before the accept() below, so the base class decides whether the event is passed
        // on.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TerminalView::inputMethodEvent(QInputMethodEvent *event)
{
    QByteArray bytes;
    // UCS-4 keeps a character outside the BMP whole, where QString holds two surrogates. C0
    // controls and DEL are left out.
    for (const uint character : event->commitString().toUcs4())
        if (character >= 0x20 && character != 0x7f)
            bytes += emulator.character(char32_t(character), VTERM_MOD_NONE);
    send_typed(bytes, bytes);
    event->accept();
}

void TerminalView::send_typed(const QByteArray &bytes, const QByteArray &echo)
{
    if (bytes.isEmpty())
        return;
    // As xterm does: typing brings the view back to the bottom.
    scroll_to_bottom();
    emit send_requested(bytes);
    if (local_echo)
        feed(echo);
}

void TerminalView::paste()
{
    const QString text = QApplication::clipboard()->text();
    if (text.isEmpty())
        return;
    const QByteArray bytes = with_line_ends(text, key_choices.return_bytes);
    // The echo is built from the clipboard text, with CR LF whatever the Return key sends, so each
    // echoed line starts at the left edge.
    send_typed(emulator.paste(bytes), with_line_ends(text, "\r\n"));
}

TerminalView::Position TerminalView::position_at(const QPoint &point) const
{
    const int row = std::clamp(point.y() / cell_height, 0, emulator.rows() - 1);
    // Rounds to the nearest edge between cells, not to the cell: with cells 8.5 wide, x = 12 gives
    // 1 and x = 13 gives 2. The result may equal columns(), so a selection can include the last
    // cell.
    const int column = std::clamp(int(std::lround(point.x() / cell_width)), 0, emulator.columns());
    return {top_line() + row, column};
}

void TerminalView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    selection_anchor = position_at(event->pos());
    // Start equal to end: a plain click leaves an empty selection in place of the previous one.
    selection_start = selection_end = selection_anchor;
    selecting = true;
    redraw();
}

void TerminalView::mouseMoveEvent(QMouseEvent *event)
{
    if (!selecting)
        return;
    const Position here = position_at(event->pos());
    // Ordered afresh from the fixed anchor on each move, so dragging backwards past it still keeps
    // start before end.
    selection_start = std::min(selection_anchor, here);
    selection_end = std::max(selection_anchor, here);
    redraw();
}

void TerminalView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !selecting)
        return;
    selecting = false;
    // As on the X desktop: what is selected can be pasted with the middle button.
    QClipboard *clipboard = QApplication::clipboard();
    if (has_selection() && clipboard->supportsSelection())
        clipboard->setText(selected_text(), QClipboard::Selection);
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The word under the pointer: the run of non-blank cells around it.
    const Position here = position_at(event->pos());
    const QString text = emulator.line_text(here.line);
    // A position beyond the text falls back to its last character; an empty line gives -1 and
    // selects nothing.
    int column = std::min(here.column, int(text.size()) - 1);
    if (column < 0 || text.at(column).isSpace())
        return;
    int first = column;
    // `end` is exclusive: in "ls -la", column 4 grows to first = 3 and end = 6.
    int end = column + 1;
    while (first > 0 && !text.at(first - 1).isSpace())
        --first;
    while (end < text.size() && !text.at(end).isSpace())
        ++end;
    selection_start = {here.line, first};
    selection_end = {here.line, end};
    // Ends the drag, so a move before the button is released does not replace the word.
    selecting = false;
    redraw();
}

void TerminalView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copy_action = menu.addAction(QStringLiteral("Copy"), this, &TerminalView::copy);
    copy_action->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    copy_action->setEnabled(has_selection());
    QAction *paste_action = menu.addAction(QStringLiteral("Paste"), this, &TerminalView::paste);
    paste_action->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    paste_action->setEnabled(!QApplication::clipboard()->text().isEmpty());
    menu.addAction(QStringLiteral("Select All"), this, &TerminalView::select_all);
    // Blocks until the menu closes, so the menu on the stack outlives its use.
    menu.exec(event->globalPos());
}

void TerminalView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    redraw();
}

void TerminalView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    redraw();
}
