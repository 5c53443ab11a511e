/*
 * Polls a port's modem lines and times its breaks on one thread, in run. request_break only leaves
 * a length in break_wanted_ms and wakes that thread, which releases mutex around each port call
 * and report, so callers don't wait on the device. stop is final: stopping is never cleared, so a
 * later start does nothing.
 */
#include "links/serial_line_control.h"

#include "links/serial_port.h"

#include <algorithm>
#include <system_error>
#include <utility>

SerialLineControl::SerialLineControl(Reports reports) : reports(std::move(reports)) {}

SerialLineControl::~SerialLineControl()
{
    stop();
}

void SerialLineControl::start(SerialPort *port)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (watching || stopping)
        return;
    watched = port;
    try {
        thread = std::thread([this] { run(); });
        watching = true;
    } catch (const std::system_error &) {
        // Without the thread the lines are not shown and no break is sent;
        // the link itself still works.
    }
}

void SerialLineControl::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    // The destructor may come here a second time, with nothing left to join. A report must not
    // call stop, since its thread cannot join itself.
    if (thread.joinable())
        thread.join();
    std::lock_guard<std::mutex> lock(mutex);
    watching = false;
}

bool SerialLineControl::request_break(int milliseconds)
{
    // Zero stands for no request, so accepting it would promise a break that never starts.
    if (milliseconds <= 0)
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!watching || stopping || break_wanted_ms > 0 || break_under_way)
            return false;
        break_wanted_ms = milliseconds;
    }
    wake.notify_all();
    return true;
}

void SerialLineControl::wait_until(std::unique_lock<std::mutex> &lock, std::chrono::steady_clock::time_point until)
{
    wake.wait_until(lock, until, [this] { return stopping || (break_wanted_ms > 0 && !break_under_way); });
}

void SerialLineControl::poll_lines()
{
    if (lines_absent)
        return;
    ModemLines lines;
    std::string failure;
    // A failing read (the device is going) leaves the lamps as they were;
    // the read loop tells the loss.
    if (!watched->read_modem_lines(&lines, &failure))
        return;
    // A device without the lines stays without them.
    lines_absent = !lines.present;
    // lines_told lets the first reading out even if it equals the default last_lines, so a device
    // without lines is told once.
    if (lines_told && lines == last_lines)
        return;
    last_lines = lines;
    lines_told = true;
    if (reports.lines_changed)
        reports.lines_changed(lines);
}

void SerialLineControl::run()
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(mutex);
    Clock::time_point next_poll = Clock::now();
    Clock::time_point break_end{};
    int break_ms = 0;
    std::string break_failure;

    for (;;) {
        // A break still waiting is dropped at stop; one under way goes through the ending step
        // below first.
        if (stopping && !break_under_way)
            return;
        const Clock::time_point now = Clock::now();
        if (break_wanted_ms > 0 && !break_under_way) {
            // Emptying the slot and marking the break under one lock leaves no gap in which
            // request_break could accept a second one.
            break_ms = std::exchange(break_wanted_ms, 0);
            break_under_way = true;
            lock.unlock();
            break_failure.clear();
            if (watched->set_break(true, &break_failure)) {
                break_end = Clock::now() + std::chrono::milliseconds(break_ms);
            } else {
                break_end = Clock::now(); // nothing to end; told at once
            }
            lock.lock();
            continue;
        }
        if (break_under_way && (now >= break_end || stopping)) {
            const bool ending = stopping;
            lock.unlock();
            if (break_failure.empty()) {
                std::string failure;
                // A port closed meanwhile ends the break with it.
                if (!watched->set_break(false, &failure))
                    break_failure = failure;
            }
            // A link that is going tells nothing more.
            if (reports.break_done && !ending)
                reports.break_done(break_ms, break_failure);
            lock.lock();
            // Cleared only after the report, so request_break called from inside break_done
            // returns false.
            break_under_way = false;
            continue;
        }
        if (now >= next_poll) {
            lock.unlock();
            poll_lines();
            lock.lock();
            next_poll = Clock::now() + poll_interval;
            continue;
        }
        // Polls go on during a break: one of 120 ms begun right after a poll is waited out in
        // steps of about 50, 50 and 20 ms.
        wait_until(lock, break_under_way ? std::min(next_poll, break_end) : next_poll);
    }
}
