#pragma once

#include <QObject>
#include <QtGlobal>

#include <vector>

class QAction;
class QMenu;
class SerialTerminal;

// View → "Hex Lines by Idle Gap: %1 ms": the switch, and the gaps to choose
// from beside it ("auto": 3.5 character times at the link's baud rate, at
// least 1 ms). Both are remembered.
class IdleGapMenu : public QObject
{
    Q_OBJECT

public:
    IdleGapMenu(SerialTerminal *window, QMenu *menu);

    QAction *idle_gap_action = nullptr;
    // "auto", then the gaps in milliseconds.
    std::vector<QAction *> gap_actions;

    // The gap the hex log uses now, in microseconds; 0 while switched off.
    qint64 idle_gap_us() const;

signals:
    // The switch or the gap (or the baud rate behind "auto") changed.
    void changed();

private:
    void show_choice();
    // 3.5 characters of the serial settings' frame, at least 1 ms.
    qint64 auto_gap_us() const;

    SerialTerminal *window;
};
