#include "app/link_state_label.h"

#include "links/link_session.h"
#include "session/reconnector.h"

LinkStateLabel::LinkStateLabel(LinkSession *link, Reconnector *reconnector, QWidget *parent)
    : ElidingLabel(QString(), parent), link(link)
{
    setObjectName(QStringLiteral("link_state_label"));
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

void LinkStateLabel::show_state()
{
    if (!shown) {
        clear();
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
