#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

// What the client asked a remote port's server for and has not seen
// confirmed yet. An RFC 2217 server answers each setting with the value it
// now uses; an answer that differs from the value asked, or none by the
// deadline, is the user's to know. Plain C++; the caller brings the clock
// and the lock.
class Rfc2217Confirmations
{
public:
    using Clock = std::chrono::steady_clock;

    // Asked `command` (the client's number) with `value`, to be answered by
    // `deadline`.
    void asked(std::uint8_t command, std::string_view value, Clock::time_point deadline);
    // The server's answer (its number, the client's plus 100). Returns what
    // differs, as a sentence; empty when it matches, or answers nothing
    // asked (a server may also tell of changes on its own).
    std::string answered(std::uint8_t command, std::string_view value);
    // Takes out what was not answered by `now`: one sentence for all of it,
    // or empty.
    std::string expire(Clock::time_point now);
    std::optional<Clock::time_point> next_deadline() const;
    std::size_t waiting() const { return asks.size(); }

    // "the baud rate 19200", "RTS off": what a command asks, in words.
    static std::string describe(std::uint8_t command, std::string_view value);

private:
    // The settings a command may change: SET-CONTROL changes one of four.
    enum class Setting { baud_rate, data_size, parity, stop_size, flow_control, break_state, dtr, rts, other };
    static Setting setting_of(std::uint8_t command, std::string_view value);
    static std::string setting_name(Setting setting);
    static std::string value_text(Setting setting, std::string_view value);
    static bool matches(Setting setting, std::string_view asked, std::string_view answer);

    struct Ask
    {
        Setting setting;
        std::uint8_t command;
        std::string value;
        Clock::time_point deadline;
    };
    // In the order asked; a server answers in that order.
    std::deque<Ask> asks;
};
