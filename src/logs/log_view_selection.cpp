// The log's caret, selection and copy.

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

// ---- selection --------------------------------------------------------------

void LogView::set_caret(qint64 position, bool keep_anchor)
{
    // Callers may pass any position: one before the log becomes 0 and one past its end becomes
    // end_position().
    caret = std::clamp<qint64>(position, 0, end_position());
    // With the anchor moved along, caret and anchor coincide and nothing is selected; kept, the
    // selection runs from the anchor to the new caret.
    if (!keep_anchor)
        anchor = caret;
    viewport()->update();
    report_caret();
}

void LogView::report_caret() const
{
    // Only while an assistive tool listens: a log receiving at full speed
    // moves its caret with every chunk.
    if (!QAccessible::isActive())
        return;
    auto *self = const_cast<LogView *>(this);
    QAccessibleTextCursorEvent moved(self, int(std::min<qint64>(caret, INT_MAX)));
    QAccessible::updateAccessibility(&moved);
    // Offsets in these events are int, so larger positions are reported as INT_MAX. The caret may
    // lie before the anchor, hence the min and max.
    QAccessibleTextSelectionEvent selected(self, int(std::min<qint64>(std::min(caret, anchor), INT_MAX)),
                                           int(std::min<qint64>(std::max(caret, anchor), INT_MAX)));
    QAccessible::updateAccessibility(&selected);
}

void LogView::set_cursor_position(qint64 position)
{
    set_caret(position, false);
    scroll_to_position(caret);
}

void LogView::select(qint64 anchor_position, qint64 cursor_position)
{
    // The anchor is set first because set_caret() reports the selection as it moves the caret, and
    // it clamps only the caret.
    anchor = std::clamp<qint64>(anchor_position, 0, end_position());
    set_caret(cursor_position, true);
}

void LogView::select_all()
{
    select(0, end_position());
    offer_selection();
}

void LogView::offer_selection() const
{
    // Platforms with a separate mouse selection, such as X11, get it here; elsewhere the regular
    // clipboard is left alone.
    if (QApplication::clipboard()->supportsSelection())
        copy_selection_to(QClipboard::Selection);
}

QString LogView::selected_text() const
{
    return layout->text_between(std::min(caret, anchor), std::max(caret, anchor));
}

void LogView::copy_selection_to(QClipboard::Mode mode) const
{
    // An empty selection leaves what the clipboard holds in place.
    if (!has_selection())
        return;
    const qint64 begin = std::min(caret, anchor);
    const qint64 end = std::max(caret, anchor);
    put_on_clipboard(selected_text(), log_html(*layout, begin, end, highlights_between(begin, end), font(), search_highlight_colour()),
                     mode);
}

void LogView::copy() const
{
    copy_selection_to(QClipboard::Clipboard);
}

// A text edit's word rules, applied to a window around the position: enough
// to find a word in a paragraph of any length.
std::pair<qint64, qint64> LogView::word_at(qint64 position, WordEdge edge) const
{
    const qint64 paragraph = paragraph_at(position);
    const qint64 start = paragraph_start(paragraph);
    const qint64 offset = position - start;
    constexpr qint64 reach = 256;
    // For offset 1000 the window is 744 to 1256 and the cursor goes to 256 in it. A word that runs
    // past the window is cut at its edge.
    const qint64 window_start = std::max<qint64>(0, offset - reach);
    QTextDocument window;
    // A line separator is replaced by exactly one character, which keeps window positions in step
    // with the paragraph's.
    window.setPlainText(layout->paragraph_part(paragraph, window_start, window_start + 2 * reach).replace(QChar::LineSeparator, QChar::Nbsp));
    QTextCursor cursor(&window);
    // characterCount() includes the document's closing paragraph mark, so one less is the last
    // valid cursor position, 0 in an empty paragraph.
    cursor.setPosition(int(std::min<qint64>(offset - window_start, window.characterCount() - 1)));
    if (edge == WordEdge::under_cursor) {
        cursor.select(QTextCursor::WordUnderCursor);
        return {start + window_start + cursor.selectionStart(), start + window_start + cursor.selectionEnd()};
    }
    cursor.movePosition(QTextCursor::StartOfWord);
    const qint64 begin = cursor.position();
    cursor.movePosition(QTextCursor::EndOfWord);
    return {start + window_start + begin, start + window_start + cursor.position()};
}

void LogView::select_paragraph_at(qint64 position)
{
    // A paragraph that starts at 100 and is 20 long is selected from 100 to 121; the last one has
    // no break after it, so end_position() bounds it.
    const qint64 paragraph = paragraph_at(position);
    const qint64 start = paragraph_start(paragraph);
    // With its break, as a text edit selects a paragraph.
    select(start, std::min(end_position(), start + layout->paragraph_length(paragraph) + 1));
}
