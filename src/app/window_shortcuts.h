#pragma once

#include <QList>
#include <QObject>

class QAction;
class QKeySequence;
class SerialTerminal;

// The window's keys beyond those of its menus, and the tips of its controls
// that show no text of their own, each naming its key where it has one:
// Alt+1, Alt+2, … choose the upper pages, Ctrl+1, Ctrl+2, … the lower ones
// (showing the lower panel if it was hidden), Ctrl+L clears the log shown.
class WindowShortcuts : public QObject
{
    Q_OBJECT

public:
    // Made once the window's pages are all there.
    explicit WindowShortcuts(SerialTerminal *window);

    QList<QAction *> upper_page_actions;
    QList<QAction *> lower_page_actions;
    QAction *clear_action = nullptr;

private:
    QAction *add_action(const QString &name, const QKeySequence &keys);
    void describe_controls();

    SerialTerminal *window;
};
