#pragma once

#include "links/link_session.h"
#include "links/modem_lines.h"

#include <QWidget>

class QLabel;
class QToolButton;

// The status bar's view of the current link's lines: CTS, DSR, DCD and RI
// as small lamps while a serial link is open (greyed on a device without
// modem-control lines), and the bytes received and sent over the current
// link, which a click resets. Nothing shows before the first link.
class LineStateBar : public QWidget
{
    Q_OBJECT

public:
    explicit LineStateBar(LinkSession *link_session, QWidget *parent = nullptr);

    qint64 received_bytes() const { return received; }
    qint64 sent_bytes() const { return sent; }
    void reset_counters();

    // Each lamp carries the property "lit"; a greyed one is disabled.
    QLabel *cts_lamp = nullptr;
    QLabel *dsr_lamp = nullptr;
    QLabel *dcd_lamp = nullptr;
    QLabel *ri_lamp = nullptr;
    QWidget *lamps = nullptr;
    QToolButton *counter_button = nullptr;

private:
    void follow_state(LinkSession::State state);
    void show_lines(const ModemLines &lines);
    void show_counters();

    LinkSession *link;
    qint64 received = 0;
    qint64 sent = 0;
};
