/*
 * Picks one text by precedence: nothing while not shown, then a running notice, then the
 * reconnector's waiting text, then the link's state. Setters and signals only update their own
 * part and call show_state(), which chooses afresh, so a link change during a notice appears once
 * the notice ends.
 */
#include "app/link_state_label.h"

#include "links/link_session.h"
#include "session/reconnector.h"

#include <QTimer>

LinkStateLabel::LinkStateLabel(LinkSession *link, Reconnector *reconnector, QWidget *parent)
    : ElidingLabel(QString(), parent), link(link), notice_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("link_state_label"));
    // A single-shot timer is already inactive when it emits timeout, so show_state() then passes
    // over the notice.
    notice_timer->setSingleShot(true);
    connect(notice_timer, &QTimer::timeout, this, &LinkStateLabel::show_state);
    connect(link, &LinkSession::state_changed, this, &LinkStateLabel::show_state);
    connect(reconnector, &Reconnector::waiting_changed, this, [this](const QString &text) {
        waiting_text = text;
        show_state();
    });
}

void LinkStateLabel::set_shown(bool on)
{
    shown = on;
    show_state();
}

void LinkStateLabel::show_notice(const QString &text, int milliseconds)
{
    notice_text = text;
    // The active timer is what marks a notice as current, so it starts before show_state(). A
    // second notice restarts the time.
    notice_timer->start(milliseconds);
    show_state();
}

void LinkStateLabel::end_notice(const QString &text)
{
    // The text must match, so that ending an old notice leaves a newer one in place.
    if (!notice_timer->isActive() || notice_text != text)
        return;
    notice_timer->stop();
    show_state();
}

void LinkStateLabel::show_state()
{
    if (!shown) {
        clear();
    } else if (notice_timer->isActive()) {
        setText(notice_text);
    } else if (!waiting_text.isEmpty()) {
        setText(waiting_text);
    } else {
        switch (link->state()) {
        case LinkSession::State::idle:
            setText(QStringLiteral("Disconnected"));
            break;
        case LinkSession::State::connecting:
            setText(QStringLiteral("Connecting to %1").arg(link->link_name()));
            break;
        case LinkSession::State::open:
            setText(QStringLiteral("Connected to %1").arg(link->link_name()));
            break;
        }
    }
}
