#pragma once

#include <QLabel>

class LinkSession;
class Reconnector;

// The link's state in a few words ("Connected to /dev/pts/3",
// "Disconnected"), for the status bar while the connection panel is hidden.
class LinkStateLabel : public QLabel
{
    Q_OBJECT

public:
    LinkStateLabel(LinkSession *link, Reconnector *reconnector, QWidget *parent = nullptr);

private:
    void show_state();

    LinkSession *link;
    QString waiting_text;
};
