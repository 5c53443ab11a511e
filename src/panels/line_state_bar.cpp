/*
 * Shows what a LinkSession reports, fed by its signals: state changes decide what is visible, line
 * changes colour the lamps, and received or written data adds to two byte totals. A link that
 * starts connecting resets the totals and shows the bar; the lamps join in only once a serial link
 * is open. In other states just the lamps are hidden, so the totals of the last link can be read
 * until the next one starts.
 */
#include "panels/line_state_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVariant>

namespace {

// The tip is kept a second time as the accessible name: show_lines reads it back from there to
// restore the tool tip after a device without lines has replaced it.
QLabel *make_lamp(const QString &name, const QString &object_name, const QString &tip, QWidget *parent)
{
    auto *lamp = new QLabel(name, parent);
    lamp->setObjectName(object_name);
    lamp->setAlignment(Qt::AlignCenter);
    lamp->setToolTip(tip);
    lamp->setAccessibleName(tip);
    return lamp;
}

// Lit, off, or greyed where the device has no such line.
void set_lamp(QLabel *lamp, bool present, bool lit)
{
    lamp->setEnabled(present);
    // A missing line counts as unlit even when lit is passed as true, so the property agrees with
    // the grey look.
    lamp->setProperty("lit", present && lit);
    lamp->setStyleSheet(!present ? QStringLiteral("QLabel{color: gray; border: 1px solid gray; border-radius: 3px; padding: 0px 3px;}")
                        : lit    ? QStringLiteral("QLabel{color: black; background-color: lime; border: 1px solid green; border-radius: 3px; padding: 0px 3px;}")
                                 : QStringLiteral("QLabel{color: white; background-color: darkGreen; border: 1px solid darkGreen; border-radius: 3px; padding: 0px 3px;}"));
}

} // namespace

LineStateBar::LineStateBar(LinkSession *link_session, QWidget *parent) : QWidget(parent), link(link_session)
{
    setObjectName(QStringLiteral("line_state_bar"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    lamps = new QWidget(this);
    auto *lamp_layout = new QHBoxLayout(lamps);
    lamp_layout->setContentsMargins(0, 0, 0, 0);
    lamp_layout->setSpacing(3);
    cts_lamp = make_lamp(QStringLiteral("CTS"), QStringLiteral("cts_lamp"), QStringLiteral("Clear To Send"), lamps);
    dsr_lamp = make_lamp(QStringLiteral("DSR"), QStringLiteral("dsr_lamp"), QStringLiteral("Data Set Ready"), lamps);
    dcd_lamp = make_lamp(QStringLiteral("DCD"), QStringLiteral("dcd_lamp"), QStringLiteral("Data Carrier Detect"), lamps);
    ri_lamp = make_lamp(QStringLiteral("RI"), QStringLiteral("ri_lamp"), QStringLiteral("Ring Indicator"), lamps);
    for (QLabel *lamp : {cts_lamp, dsr_lamp, dcd_lamp, ri_lamp}) {
        set_lamp(lamp, false, false);
        lamp_layout->addWidget(lamp);
    }
    layout->addWidget(lamps);

    counter_button = new QToolButton(this);
    counter_button->setObjectName(QStringLiteral("byte_counter_button"));
    counter_button->setAutoRaise(true);
    counter_button->setToolTip(QStringLiteral("Bytes received and sent over the current link; click to reset"));
    connect(counter_button, &QToolButton::clicked, this, &LineStateBar::reset_counters);
    layout->addWidget(counter_button);
    show_counters();

    // Nothing to show before the first link.
    lamps->hide();
    hide();

    connect(link, &LinkSession::state_changed, this, &LineStateBar::follow_state);
    connect(link, &LinkSession::modem_lines_changed, this, &LineStateBar::show_lines);
    connect(link, &LinkSession::chunk_span_received, this, [this](const ChunkSpan &chunks) {
        received += chunks.byte_count();
        show_counters();
    });
    connect(link, &LinkSession::data_written, this, [this](const QByteArray &data) {
        sent += data.size();
        show_counters();
    });
}

void LineStateBar::reset_counters()
{
    received = 0;
    sent = 0;
    show_counters();
}

void LineStateBar::follow_state(LinkSession::State state)
{
    if (state == LinkSession::State::connecting) {
        // Each link counts from nought.
        reset_counters();
        show();
    }
    // One of the two serial workers is enough; an open link with neither keeps the lamps hidden.
    // The greying clears the last device's look, and a line report that came before this state
    // change would be wiped by it.
    if (state == LinkSession::State::open && (link->serial_worker() || link->remote_serial_worker())) {
        // Greyed until the link's side has read them.
        for (QLabel *lamp : {cts_lamp, dsr_lamp, dcd_lamp, ri_lamp})
            set_lamp(lamp, false, false);
        lamps->show();
    } else {
        lamps->hide();
    }
}

void LineStateBar::show_lines(const ModemLines &lines)
{
    set_lamp(cts_lamp, lines.present, lines.cts);
    set_lamp(dsr_lamp, lines.present, lines.dsr);
    set_lamp(dcd_lamp, lines.present, lines.dcd);
    set_lamp(ri_lamp, lines.present, lines.ri);
    // With present false the lamps are grey whatever the other fields say, and the tip tells why;
    // with it true the accessible name, such as "Clear To Send", comes back.
    const QString absent = QStringLiteral("This device has no modem-control lines");
    for (QLabel *lamp : {cts_lamp, dsr_lamp, dcd_lamp, ri_lamp})
        lamp->setToolTip(lines.present ? lamp->accessibleName() : absent);
}

// After 12 bytes in and 3 out the button reads "RX 12 · TX 3". Code that changes a total must call
// this, as the text does not follow by itself.
void LineStateBar::show_counters()
{
    counter_button->setText(QStringLiteral("RX %1 \u00B7 TX %2").arg(received).arg(sent));
}
