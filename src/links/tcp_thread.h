#pragma once

#include "links/link_worker.h"
#include "links/tcp_socket.h"

#include <memory>
#include <optional>

class TCPThread : public LinkWorker
{
    Q_OBJECT

public:
    explicit TCPThread(QObject *parent = nullptr);
    ~TCPThread() override;

    // Made by connect_tcp and kept until the worker goes; the worker's
    // thread connects it.
    std::unique_ptr<TcpSocket> socket;

    // Starts the name lookup and the connect on the worker's thread and
    // returns at once; status_updated tells the outcome. Without a time-out
    // the socket has none.
    void connect_tcp(const TcpSettings &settings);
    // The same with the settings one by one.
    void connect_tcp(const QString &host, qint64 port, std::optional<double> timeout = std::nullopt);
    void disconnect_tcp();
    double timeout_seconds() const override { return link_settings.timeout_seconds.value_or(0); }

protected:
    bool open_link(QString *status) override;
    void read_loop() override;
    bool write_bytes(const QByteArray &data, QString *failure,
                     const std::function<void(qint64 written)> &progress) override;
    void close_link() override;
    QString disconnected_text() const override;
    qint64 reader_held_since_ns() const override;

private:
    TcpSettings link_settings;
};
