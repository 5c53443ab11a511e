#pragma once

#include "links/modem_lines.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class SerialPort;

// The link's side of a serial port's line signals: a thread of its own that
// reads CTS, DSR, DCD and RI every poll_interval and sends the breaks asked
// for, so that neither ever waits on the GUI thread. The reports come on that
// thread.
class SerialLineControl
{
public:
    static constexpr std::chrono::milliseconds poll_interval{50};

    struct Reports
    {
        // The lines as first read, then each time they change.
        std::function<void(const ModemLines &lines)> lines_changed;
        // A break that was asked for, once it has ended (or failed to start).
        std::function<void(int milliseconds, const std::string &failure)> break_done;
    };

    explicit SerialLineControl(Reports reports);
    ~SerialLineControl();
    SerialLineControl(const SerialLineControl &) = delete;
    SerialLineControl &operator=(const SerialLineControl &) = delete;

    // The worker's thread, once the port is open: starts watching it.
    void start(SerialPort *port);
    // Ends the thread: a break under way is ended first. The port must stay
    // until this returns.
    void stop();

    // Any thread: asks for a break of this length; returns at once. False
    // when no port is watched or a break is already waiting or under way.
    bool request_break(int milliseconds);

private:
    void run();
    // With the lock held: waits until `until`, a break request or stop.
    void wait_until(std::unique_lock<std::mutex> &lock, std::chrono::steady_clock::time_point until);
    void poll_lines();

    Reports reports;
    SerialPort *watched = nullptr;
    std::thread thread;

    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool watching = false;
    int break_wanted_ms = 0; // 0: none asked for
    bool break_under_way = false;

    // The line thread's own.
    ModemLines last_lines;
    bool lines_told = false;
    bool lines_absent = false;
};
