#pragma once

#include "panels/eliding_label.h"

class LinkSession;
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

private:
    void show_state();

    LinkSession *link;
    QString waiting_text;
    bool shown = false;
};
