/*
 * Answers a screen reader's questions about a log by passing them to its LogView. Positions in the
 * log are 64-bit and the accessibility interface counts in int, so results pass through
 * to_offset() on the way out. The three text...Offset methods share text_by_boundary(), which
 * takes lines and paragraphs from the view's own layout and leaves the finer boundaries to Qt, run
 * on a short slice. install() has to be called before Qt can make these objects for logs.
 */
#include "logs/log_accessible.h"

#include "logs/log_view.h"

#include <QScrollBar>

#include <algorithm>
#include <climits>

namespace {

// Positions past the int range all become INT_MAX: 3000000000 turns into 2147483647.
int to_offset(qint64 position)
{
    return int(std::clamp<qint64>(position, 0, INT_MAX));
}

// Qt's own boundary rules (characters, words, sentences) applied to a slice
// of the log around the offset asked about: enough for any word or
// sentence a reader speaks, without the text of the whole log.
class TextSlice : public QAccessibleTextInterface
{
public:
    explicit TextSlice(QString text) : characters(std::move(text)) {}

    // The slice has no caret, selection or geometry. Qt's default boundary methods need only
    // text() and characterCount(), so the rest are stubs that satisfy the interface.
    void selection(int, int *start_offset, int *end_offset) const override { *start_offset = *end_offset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start_offset, int end_offset) const override
    {
        return characters.mid(start_offset, end_offset - start_offset);
    }
    int characterCount() const override { return characters.size(); }
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *start_offset, int *end_offset) const override
    {
        *start_offset = *end_offset = 0;
        return QString();
    }

private:
    const QString characters;
};

// Qt offers the factory an object's class names, and null leaves the object to other factories.
// The name and the widget check come before the static_cast, which checks nothing itself.
QAccessibleInterface *log_factory(const QString &class_name, QObject *object)
{
    if (class_name == QLatin1String("LogView") && object && object->isWidgetType())
        return new LogAccessible(static_cast<LogView *>(object));
    return nullptr;
}

} // namespace

// The role says editable text, which readers know how to read by caret and line; state() then
// marks it as read-only.
LogAccessible::LogAccessible(LogView *view) : QAccessibleWidget(view, QAccessible::EditableText) {}

void LogAccessible::install()
{
    // Qt keeps a factory once however often it is installed.
    QAccessible::installFactory(log_factory);
}

LogView *LogAccessible::view() const
{
    // The constructor accepts nothing but a LogView, so the cast needs no check.
    return static_cast<LogView *>(widget());
}

void *LogAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The text interface is the second base class and lies at another address than `this`. The
    // cast has to happen before the pointer becomes void *, or the caller would use the wrong
    // base.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State LogAccessible::state() const
{
    QAccessible::State own = QAccessibleWidget::state();
    own.readOnly = true;
    own.editable = false;
    own.multiLine = true;
    own.selectableText = true;
    return own;
}

QString LogAccessible::text(QAccessible::Text type) const
{
    if (type == QAccessible::Value)
        return view()->to_plain_text();
    return QAccessibleWidget::text(type);
}

void LogAccessible::selection(int selection_index, int *start_offset, int *end_offset) const
{
    *start_offset = *end_offset = 0;
    // Without a selection both offsets stay 0. The caret can be at either end of a selection, so
    // the smaller position is reported as the start.
    if (selection_index != 0 || !view()->has_selection())
        return;
    *start_offset = to_offset(std::min(view()->cursor_position(), view()->anchor_position()));
    *end_offset = to_offset(std::max(view()->cursor_position(), view()->anchor_position()));
}

int LogAccessible::selectionCount() const
{
    return view()->has_selection() ? 1 : 0;
}

// A log has one selection, as a text edit has.
void LogAccessible::addSelection(int start_offset, int end_offset)
{
    setSelection(0, start_offset, end_offset);
}

void LogAccessible::removeSelection(int selection_index)
{
    // Selects the empty range at the caret, so that dropping the selection does not ask for a new
    // caret position.
    if (selection_index == 0)
        view()->select(view()->cursor_position(), view()->cursor_position());
}

void LogAccessible::setSelection(int selection_index, int start_offset, int end_offset)
{
    if (selection_index == 0)
        view()->select(start_offset, end_offset);
}

int LogAccessible::cursorPosition() const
{
    return to_offset(view()->cursor_position());
}

void LogAccessible::setCursorPosition(int position)
{
    view()->set_cursor_position(position);
}

QString LogAccessible::text(int start_offset, int end_offset) const
{
    return view()->text_between(start_offset, end_offset);
}

QString LogAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int *start_offset,
                                        int *end_offset) const
{
    return text_by_boundary(Side::before, offset, boundary, start_offset, end_offset);
}

QString LogAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int *start_offset,
                                       int *end_offset) const
{
    return text_by_boundary(Side::after, offset, boundary, start_offset, end_offset);
}

QString LogAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int *start_offset,
                                    int *end_offset) const
{
    return text_by_boundary(Side::at, offset, boundary, start_offset, end_offset);
}

// Finds the unit before, at or after the offset and returns its text. Where there is no such unit,
// both offsets stay -1 and the text is empty.
QString LogAccessible::text_by_boundary(Side side, int offset, QAccessible::TextBoundaryType boundary,
                                        int *start_offset, int *end_offset) const
{
    *start_offset = *end_offset = -1;
    const qint64 end = view()->end_position();
    // The end itself is allowed, since the caret can stand after the last character.
    if (offset < 0 || offset > end)
        return QString();
    if (boundary == QAccessible::NoBoundary) {
        *start_offset = 0;
        *end_offset = characterCount();
        return side == Side::at ? text(0, *end_offset) : QString();
    }
    // Which neighbour of the line or paragraph holding the offset is wanted: the previous, the
    // same or the next.
    const int step = side == Side::before ? -1 : side == Side::after ? 1 : 0;
    qint64 begin = -1;
    qint64 finish = -1;
    if (boundary == QAccessible::LineBoundary || boundary == QAccessible::ParagraphBoundary) {
        // Lines as they are wrapped on screen, paragraphs with their break.
        const auto range_of = [&](qint64 index) -> std::pair<qint64, qint64> {
            // Each range runs up to the start of the next one, and the last runs to the end of the
            // log. With paragraphs starting at 0, 6 and 10 and the end at 14, offset 7 is in
            // paragraph 1: before gives 0 to 6, at gives 6 to 10, after gives 10 to 14. An index
            // outside the log gives -1 for both.
            if (boundary == QAccessible::LineBoundary) {
                if (index < 0 || index >= view()->line_count())
                    return {-1, -1};
                const qint64 next = index + 1 < view()->line_count() ? view()->line_start_position(index + 1) : end;
                return {view()->line_start_position(index), next};
            }
            if (index < 0 || index >= view()->paragraph_count())
                return {-1, -1};
            const qint64 next = index + 1 < view()->paragraph_count() ? view()->paragraph_start(index + 1) : end;
            return {view()->paragraph_start(index), next};
        };
        const qint64 index = boundary == QAccessible::LineBoundary ? view()->line_of_position(offset)
                                                                   : view()->paragraph_at(offset);
        std::tie(begin, finish) = range_of(index + step);
    } else {
        // Up to 1024 characters on either side are fetched. For offset 5000 in a long log the
        // slice is 3976 to 6024 and the offset becomes 1024 in it; near the start of the log the
        // slice begins at 0 and the offset is unchanged.
        constexpr qint64 reach = 1024;
        const qint64 slice_start = std::max<qint64>(0, offset - reach);
        const qint64 slice_end = std::min(end, qint64(offset) + reach);
        const TextSlice slice(view()->text_between(slice_start, slice_end));
        const int at = int(offset - slice_start);
        int from = -1;
        int to = -1;
        if (side == Side::before)
            slice.textBeforeOffset(at, boundary, &from, &to);
        else if (side == Side::after)
            slice.textAfterOffset(at, boundary, &from, &to);
        else
            slice.textAtOffset(at, boundary, &from, &to);
        // Qt leaves negative offsets where it finds no unit; `begin` then stays -1 too. Otherwise
        // the slice's start turns them back into log positions.
        if (from >= 0 && to >= from) {
            begin = slice_start + from;
            finish = slice_start + to;
        }
    }
    if (begin < 0)
        return QString();
    *start_offset = to_offset(begin);
    *end_offset = to_offset(finish);
    return text(*start_offset, *end_offset);
}

int LogAccessible::characterCount() const
{
    return to_offset(view()->end_position());
}

QRect LogAccessible::characterRect(int offset) const
{
    // Unlike in text_by_boundary(), the end is refused: a caret can stand there, but no character
    // does.
    if (offset < 0 || offset >= view()->end_position())
        return QRect();
    const QRect here = view()->cursor_rect(offset);
    const QRect next = view()->cursor_rect(offset + 1);
    // A character is as wide as the distance to the next caret place. If that place is on another
    // line, the distance means nothing and the width is 1. The absolute value and the smaller x
    // cover a next place that lies to the left.
    const int width = next.y() == here.y() ? std::abs(next.x() - here.x()) : 1;
    const int left = std::min(here.x(), next.y() == here.y() ? next.x() : here.x());
    // Accessibility rectangles are in screen coordinates and at least one pixel wide, so that a
    // character without width still has a place.
    return QRect(view()->viewport()->mapToGlobal(QPoint(left, here.y())), QSize(std::max(1, width), here.height()));
}

int LogAccessible::offsetAtPoint(const QPoint &point) const
{
    // The point comes in screen coordinates. One outside the viewport, such as on a scroll bar,
    // has no character and gives -1.
    const QPoint inside = view()->viewport()->mapFromGlobal(point);
    if (!view()->viewport()->rect().contains(inside))
        return -1;
    return to_offset(view()->position_at(inside));
}

void LogAccessible::scrollToSubstring(int start_index, int end_index)
{
    // The start is scrolled to last, so it wins when the view cannot hold both ends.
    view()->scroll_to_position(end_index);
    view()->scroll_to_position(start_index);
}

// A log has no text attributes a reader could use: its colours only tell
// alternate hex pairs apart.
QString LogAccessible::attributes(int offset, int *start_offset, int *end_offset) const
{
    *start_offset = 0;
    *end_offset = characterCount();
    Q_UNUSED(offset)
    return QString();
}
