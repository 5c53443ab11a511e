#pragma once

#include "links/link_worker.h"
#include "links/serial_port.h"

#include <memory>

class SerialThread : public LinkWorker
{
    Q_OBJECT

public:
    using LinkWorker::LinkWorker;
    // Stops a loop that still runs (quietly: the owner is going away) and
    // waits for it, so the thread never outlives the worker.
    ~SerialThread() override;

    std::unique_ptr<SerialPort> serial_port;

    void connect_serial(const QString &port, qint64 baud_rate, int data_bits, double stop_bits,
                        char parity, double timeout);
    void disconnect_serial();
    using LinkWorker::send_data;
    void send_data(const QByteArray &data) override;

protected:
    void run() override;
};
