#pragma once

#include <QObject>
#include <QString>

class ConnectionWidget;
class LinkStateLabel;

// Where every notice of the window goes, once, whoever says it (the session,
// the send row, the menus, the pages): the Connection page's status line
// shows it, and so does the status bar while the lower panel is hidden.
class StatusNotices : public QObject
{
    Q_OBJECT

public:
    StatusNotices(ConnectionWidget *page, LinkStateLabel *bar, QObject *parent);

    // A text for a few seconds (a save, a send refused).
    void passing(const QString &text);
    // Received data lost or left out: kept in sight longer.
    void loss(const QString &text);
    // The passing notice `text`, if it is still shown, gives way now.
    void end(const QString &text);

private:
    ConnectionWidget *page;
    LinkStateLabel *bar;
};
