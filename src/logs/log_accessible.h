#pragma once

#include <QAccessibleTextInterface>
#include <QAccessibleWidget>

class LogView;

// What a screen reader gets from a log: its text, caret and selection, as
// from a read-only text edit. Every answer is made from the range asked
// for, so a log of hundreds of megabytes costs no more to read a word of
// than a short one; only the whole value builds the whole text.
class LogAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit LogAccessible(LogView *view);

    // Makes Qt give every log this interface.
    static void install();

    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text type) const override;

    void selection(int selection_index, int *start_offset, int *end_offset) const override;
    int selectionCount() const override;
    void addSelection(int start_offset, int end_offset) override;
    void removeSelection(int selection_index) override;
    void setSelection(int selection_index, int start_offset, int end_offset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int start_offset, int end_offset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int *start_offset,
                             int *end_offset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int *start_offset,
                            int *end_offset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int *start_offset,
                         int *end_offset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int start_index, int end_index) override;
    QString attributes(int offset, int *start_offset, int *end_offset) const override;

private:
    enum class Side { before, at, after };
    QString text_by_boundary(Side side, int offset, QAccessible::TextBoundaryType boundary, int *start_offset,
                             int *end_offset) const;
    LogView *view() const;
};
