#pragma once

#include "links/rfc2217_confirmations.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

// The link's side of a remote port's control: a thread of its own that sends
// the Telnet negotiation and the COM-PORT-OPTION commands in the order they
// were asked for, times the breaks, and tells what the server did not
// confirm. Neither the GUI thread nor the reader waits for a send. The
// reports come on that thread.
class Rfc2217Control
{
public:
    using Clock = std::chrono::steady_clock;
    // How long a server has to confirm a setting.
    static constexpr std::chrono::seconds confirmation_wait{3};

    struct Reports
    {
        // Sends all bytes to the server, whole; false when they did not go.
        std::function<bool(std::string_view bytes)> send;
        // A break that was asked for has ended.
        std::function<void(int milliseconds)> break_done;
        // A sentence on what the server did not confirm in time.
        std::function<void(const std::string &text)> unconfirmed;
        // The negotiation was not over by its deadline.
        std::function<void()> negotiation_expired;
    };

    Rfc2217Control() = default;
    ~Rfc2217Control();
    Rfc2217Control(const Rfc2217Control &) = delete;
    Rfc2217Control &operator=(const Rfc2217Control &) = delete;

    // Starts the thread; false when it could not be made.
    bool start(Reports reports);
    // Any thread: nothing more is sent or told, and the thread ends soon.
    void request_stop();
    // Ends the thread and waits for it; one thread at a time.
    void stop();

    // Any thread; each returns at once and what they queue goes in order.
    void send(std::string bytes);
    // A command whose answer is awaited.
    void ask(std::uint8_t command, std::string value);
    // Break on, `milliseconds` after it went, break off. False while a break
    // is waiting or under way, or before start.
    bool request_break(int milliseconds);

    // The reader: a server's answer; what differs from the ask, or empty.
    std::string answered(std::uint8_t command, std::string_view value);
    // Asks not answered yet.
    std::size_t unconfirmed() const;

    // negotiation_expired is told unless end_negotiation_wait comes first.
    void expect_negotiation_by(Clock::time_point deadline);
    void end_negotiation_wait();

private:
    struct Outgoing
    {
        std::string bytes;
        std::optional<std::uint8_t> command; // awaited, with `value`
        std::string value;
        int starts_break_ms = 0;
        int ends_break_ms = 0;
    };
    void queue(Outgoing outgoing);
    void run();
    Clock::time_point next_wake() const;

    Reports reports;
    std::thread thread;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool started = false;
    bool stopping = false;
    bool broken = false; // a send failed: the reader tells the loss
    std::deque<Outgoing> outgoing;
    Rfc2217Confirmations confirmations;
    std::optional<Clock::time_point> negotiation_deadline;
    bool break_waiting = false;
    int break_ms = 0;
    std::optional<Clock::time_point> break_end; // set while the break is on
};
