#pragma once

#include "panels/eliding_label.h"

class LinkSession;
class QTimer;
class Reconnector;

// The empty middle of the status bar, which takes the width that its
// neighbours leave; while shown, it says the link's state in a few words
// ("Connected to /dev/pts/3", "Disconnected"), cut short where it must be,
// for the time the connection panel is hidden.
class LinkStateLabel : public ElidingLabel
{
    Q_OBJECT

public:
    LinkStateLabel(LinkSession *link, Reconnector *reconnector, QWidget *parent = nullptr);

    // Empty while not shown.
    void set_shown(bool shown);
    // A notice in the link state's place for `milliseconds`, while shown;
    // end_notice() gives the place back early if `text` is still there.
    void show_notice(const QString &text, int milliseconds);
    void end_notice(const QString &text);

private:
    void show_state();

    LinkSession *link;
    QTimer *notice_timer;
    QString notice_text;
    QString waiting_text;
    bool shown = false;
};
