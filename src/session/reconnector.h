#pragma once

#include <QObject>
#include <QString>

class LinkSession;
class QTimer;

// Opens a lost link again with the settings it was opened with: a serial
// device once it is present again, every serial_retry_ms; a TCP peer or a
// remote serial port's server every tcp_retry_ms, each try bounded by the
// link's connect time-out. Only a link that ended by itself is waited for; a
// Disconnect never is.
class Reconnector : public QObject
{
    Q_OBJECT

public:
    static constexpr int serial_retry_ms = 500;
    static constexpr int tcp_retry_ms = 1000;

    explicit Reconnector(LinkSession *link, QObject *parent = nullptr);

    bool is_enabled() const { return enabled; }
    // Off also ends a wait under way.
    void set_enabled(bool on);
    bool is_waiting() const { return !awaited.isEmpty(); }
    // Ends the wait, and the attempt under way with it.
    void stop_waiting();

signals:
    // "Waiting for … to return…" while waiting; empty once the wait ended.
    void waiting_changed(const QString &text);

private:
    void start_waiting();
    void try_again();
    void end_wait();

    LinkSession *link;
    QTimer *retry_timer;
    bool enabled = false;
    // The device name or host:port waited for; empty when not waiting.
    QString awaited;
};
