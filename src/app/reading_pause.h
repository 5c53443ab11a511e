#pragma once

#include <QObject>

class LogView;
class QAction;
class QCheckBox;
class QHBoxLayout;
class QLabel;

// Reading back in a log while it follows its end: with the switch on and the
// log's autoscroll box ticked, a scroll away from the end pauses following
// (the log then stays where the user reads, and says so beside the box), and
// a scroll back to the end resumes it. With the switch off, the box alone
// decides, as it always did.
class ReadingPause : public QObject
{
    Q_OBJECT

public:
    // The "Paused" label goes into `controls_row` right after the box, made
    // the first time it is needed.
    ReadingPause(LogView *log, QCheckBox *autoscroll, QAction *pause_switch, QHBoxLayout *controls_row);

    // Whether what comes next moves the view to the end.
    bool follows() const;
    bool is_paused() const { return paused; }
    // Null until the log was first paused.
    QLabel *label() const { return paused_label; }

private:
    void user_scrolled();
    void set_paused(bool on);

    LogView *log;
    QCheckBox *autoscroll;
    QAction *pause_switch;
    QHBoxLayout *controls_row;
    QLabel *paused_label = nullptr;
    bool paused = false;
};
