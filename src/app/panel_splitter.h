#pragma once

#include <QSplitter>

// The window's upper part (the logs and the send row) above its lower tab
// widget, with a handle between them that the user can drag. Until the user
// moves the handle, or sizes chosen in an earlier run are given, the heights
// follow the rule of a vertical box layout over the logs (expanding), the
// send row and the lower tab widget, which is how the window is laid out
// without a handle; so a window nobody split looks exactly as that layout.
// From then on the lower part keeps its height and the upper part takes
// what the window gains or loses.
class PanelSplitter : public QSplitter
{
    Q_OBJECT

public:
    // `spacing` is the box layout's: the handle takes its place.
    PanelSplitter(int spacing, QWidget *parent = nullptr);

    // The upper part holds its expanding item first and its fixed row second.
    void set_parts(QWidget *upper, QWidget *lower);
    // Sizes that stand for the user's choice: the rule no longer applies.
    void keep_chosen_sizes() { chosen = true; }
    bool follows_layout_rule() const { return !chosen; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    QSplitterHandle *createHandle() override;

private:
    void follow_layout_rule();

    QWidget *upper_part = nullptr;
    QWidget *lower_part = nullptr;
    int spacing;
    bool chosen = false;
};
