#pragma once

#include <QByteArray>
#include <QList>
#include <QWidget>

class SerialThread;
class TCPThread;

// The "Connection" page: link settings, connect/disconnect, RTS and DTR.
class ConnectionWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ConnectionWidget(QWidget *parent = nullptr);
    ~ConnectionWidget() override;

    // The current workers; each is null unless a link of its kind is open.
    SerialThread *serial_thread = nullptr;
    TCPThread *tcp_thread = nullptr;

    void toggle_serial_connection();
    void update_serial_ports();
    void update_status(const QString &status);
    void set_settings_enabled(bool enabled);

signals:
    // Each chunk of the current worker, unchanged and in read order.
    void data_received(const QByteArray &chunk);
    // The same chunks, handed over in batches: all that were waiting when the
    // GUI thread got to them, oldest first.
    void chunks_received(const QList<QByteArray> &chunks);
};
