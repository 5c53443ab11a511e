#pragma once

#include "link_peers.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <modbus/modbus.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// A Modbus RTU slave of libmodbus on the controlling side of a
// pseudo-terminal; the program opens the terminal side by its path as its
// serial port. libmodbus is handed the descriptor rather than a path: the
// controlling side has no path of its own to open. It can answer after a
// delay, and send its answers at the pace of a real line (a pseudo-terminal
// passes bytes on at once, whatever its rate).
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
        for (const int fd : answer_pair)
            if (fd >= 0)
                ::close(fd);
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

    // Before start: each answer is sent this long after its request came.
    void answer_after(std::chrono::milliseconds delay) { answer_delay = delay; }
    // Before start: answers go out in pieces of `piece_bytes`, each when its
    // last byte would have come at `baud_rate` with 11 bits a byte, so an
    // answer of n bytes takes n * 11 bits to arrive.
    void pace_answers(int baud_rate, int piece_bytes = 16)
    {
        paced_baud_rate = baud_rate;
        paced_piece_bytes = std::max(1, piece_bytes);
    }

    void start()
    {
        if (paced_baud_rate > 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, answer_pair) != 0)
            ++failed;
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
                if (answer_delay.count() > 0)
                    std::this_thread::sleep_for(answer_delay);
                if (!answer(request, length))
                    ++failed;
            } else if (length < 0 && errno != ETIMEDOUT) {
                // A frame with a bad CRC or framing lands here.
                ++failed;
            }
        }
    }

    bool answer(const uint8_t *request, int length)
    {
        if (paced_baud_rate <= 0)
            return modbus_reply(context, request, length, mapping) >= 0;
        // libmodbus writes the answer into a socket of the slave's own,
        // whence it goes to the line piece by piece.
        modbus_set_socket(context, answer_pair[0]);
        const int sent = modbus_reply(context, request, length, mapping);
        modbus_set_socket(context, device.master);
        if (sent < 0)
            return false;
        uint8_t bytes[MODBUS_RTU_MAX_ADU_LENGTH];
        int taken = 0;
        while (taken < sent) {
            const ssize_t n = ::read(answer_pair[1], bytes + taken, size_t(sent - taken));
            if (n <= 0)
                return false;
            taken += int(n);
        }
        for (int offset = 0; offset < sent; offset += paced_piece_bytes) {
            const int piece = std::min(paced_piece_bytes, sent - offset);
            std::this_thread::sleep_for(std::chrono::microseconds(qint64(piece) * 11 * 1'000'000 / paced_baud_rate));
            if (!device.write_all(QByteArray(reinterpret_cast<const char *>(bytes + offset), piece)))
                return false;
        }
        return true;
    }

    PseudoTerminal device;
    modbus_t *context = nullptr;
    std::chrono::milliseconds answer_delay{0};
    int paced_baud_rate = 0;
    int paced_piece_bytes = 16;
    int answer_pair[2] = {-1, -1};
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::atomic<int> failed{0};
    mutable std::mutex mutex;
    QList<QByteArray> accepted;
};
