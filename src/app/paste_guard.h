#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QLineEdit;

// Keeps a paste or a drop of more than `largest_paste` characters out of a
// line edit: a line edit lays out its whole text on every change, so ten
// megabytes held the window for seconds and took hundreds of megabytes. The
// refusal is told through `refused` (the size that was refused); smaller
// pastes go in, their line breaks shown as marks (a line edit would show
// them as spaces) and a break that ends the paste left out.
class PasteGuard : public QObject
{
    Q_OBJECT

public:
    static constexpr int largest_paste = 64 * 1024;

    PasteGuard(QLineEdit *line, std::function<void(qint64 characters)> refused);

    bool eventFilter(QObject *watched, QEvent *event) override;

    // Switches of the line's own, shown in its context menu below the
    // editing entries.
    void add_menu_actions(const QList<QAction *> &actions) { menu_actions += actions; }

private:
    // Pastes the clipboard's text unless it is too long.
    void paste();

    QLineEdit *line;
    std::function<void(qint64)> refused;
    QList<QAction *> menu_actions;
};
