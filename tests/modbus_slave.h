#pragma once

#include "link_peers.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <modbus/modbus.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <unistd.h>

// A Modbus RTU slave of libmodbus on the controlling side of a
// pseudo-terminal; the program opens the terminal side by its path as its
// serial port. libmodbus is handed the descriptor rather than a path: the
// controlling side has no path of its own to open.
class ModbusSlave
{
public:
    // The tables' sizes: coils, discrete inputs, holding registers, input
    // registers.
    explicit ModbusSlave(int slave_id, int coils = 16, int discrete_inputs = 16, int holding_registers = 200,
                         int input_registers = 16)
    {
        if (device.slave_path.isEmpty())
            return;
        path = device.slave_path;
        context = modbus_new_rtu(path.toLocal8Bit().constData(), 115200, 'N', 8, 1);
        mapping = modbus_mapping_new(coils, discrete_inputs, holding_registers, input_registers);
        if (!context || !mapping)
            return;
        modbus_set_slave(context, slave_id);
        modbus_set_socket(context, device.master);
        // Lets the loop look at its stop flag while no request comes.
        modbus_set_indication_timeout(context, 0, 100000);
        ready = true;
    }

    ~ModbusSlave()
    {
        stop();
        if (context) {
            // The descriptor is the test's: modbus_close would restore
            // terminal settings it never read.
            modbus_set_socket(context, -1);
            modbus_free(context);
        }
        if (mapping)
            modbus_mapping_free(mapping);
    }
    ModbusSlave(const ModbusSlave &) = delete;
    ModbusSlave &operator=(const ModbusSlave &) = delete;

    void start()
    {
        worker = std::thread([this] { serve(); });
    }

    void stop()
    {
        stopping = true;
        if (worker.joinable())
            worker.join();
    }

    QList<QByteArray> requests() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return accepted;
    }

    int failures() const { return failed; }

    bool ready = false;
    QString path;
    modbus_mapping_t *mapping = nullptr;

private:
    void serve()
    {
        while (!stopping) {
            uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
            const int length = modbus_receive(context, request);
            if (length > 0) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    accepted << QByteArray(reinterpret_cast<const char *>(request), length);
                }
                if (modbus_reply(context, request, length, mapping) < 0)
                    ++failed;
            } else if (length < 0 && errno != ETIMEDOUT) {
                // A frame with a bad CRC or framing lands here.
                ++failed;
            }
        }
    }

    PseudoTerminal device;
    modbus_t *context = nullptr;
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::atomic<int> failed{0};
    mutable std::mutex mutex;
    QList<QByteArray> accepted;
};
