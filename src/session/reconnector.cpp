#include "session/reconnector.h"

#include "links/link_session.h"
#include "links/serial_thread.h"

#include <QFileInfo>
#include <QTimer>

#include <variant>

namespace {

// Where ports are device nodes, a device that went away takes its node with
// it and the system brings it back when the device returns; elsewhere the
// system's list of ports tells.
bool device_present(const QString &name)
{
#ifdef Q_OS_UNIX
    return QFileInfo::exists(name);
#else
    return SerialThread::available_ports().contains(name);
#endif
}

} // namespace

Reconnector::Reconnector(LinkSession *link, QObject *parent) : QObject(parent), link(link), retry_timer(new QTimer(this))
{
    connect(retry_timer, &QTimer::timeout, this, &Reconnector::try_again);
    connect(link, &LinkSession::link_lost, this, [this] {
        if (enabled)
            start_waiting();
    });
    connect(link, &LinkSession::state_changed, this, [this](LinkSession::State state) {
        if (state == LinkSession::State::open && is_waiting())
            end_wait();
    });
}

void Reconnector::set_enabled(bool on)
{
    enabled = on;
    if (!on)
        stop_waiting();
}

void Reconnector::stop_waiting()
{
    if (!is_waiting())
        return;
    // A try under way belongs to the wait.
    if (link->state() == LinkSession::State::connecting)
        link->close();
    end_wait();
}

void Reconnector::start_waiting()
{
    const LinkSession::Settings &settings = link->last_settings();
    if (std::holds_alternative<std::monostate>(settings))
        return;
    awaited = link->link_name();
    retry_timer->start(std::holds_alternative<SerialSettings>(settings) ? serial_retry_ms : tcp_retry_ms);
    emit waiting_changed(QStringLiteral("Waiting for %1 to return\u2026").arg(awaited));
}

void Reconnector::try_again()
{
    // A try that is still connecting goes on: its time-out bounds it.
    if (link->state() != LinkSession::State::idle)
        return;
    const LinkSession::Settings settings = link->last_settings();
    if (const auto *serial = std::get_if<SerialSettings>(&settings)) {
        if (device_present(awaited))
            link->open_serial(*serial);
    } else if (const auto *tcp = std::get_if<TcpSettings>(&settings)) {
        link->open_tcp(*tcp);
    } else if (const auto *remote = std::get_if<Rfc2217Settings>(&settings)) {
        link->open_remote_serial(*remote);
    }
}

void Reconnector::end_wait()
{
    retry_timer->stop();
    awaited.clear();
    emit waiting_changed(QString());
}
