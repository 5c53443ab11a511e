#include "links/rfc2217_confirmations.h"

#include "links/rfc2217_codec.h"

#include <algorithm>

namespace {

using Codec = Rfc2217Codec;

std::uint8_t first_byte(std::string_view value)
{
    return value.empty() ? 0 : std::uint8_t(value[0]);
}

} // namespace

void Rfc2217Confirmations::asked(std::uint8_t command, std::string_view value, Clock::time_point deadline)
{
    const Setting setting = setting_of(command, value);
    if (setting == Setting::other)
        return; // nothing this client waits for
    asks.push_back(Ask{setting, command, std::string(value), deadline});
}

std::string Rfc2217Confirmations::answered(std::uint8_t command, std::string_view value)
{
    if (command < Codec::server_offset)
        return {};
    const Setting setting = setting_of(std::uint8_t(command - Codec::server_offset), value);
    if (setting == Setting::other)
        return {};
    // The oldest ask of that setting is the one answered: a later one may
    // still be on its way.
    const auto ask = std::find_if(asks.begin(), asks.end(), [setting](const Ask &each) { return each.setting == setting; });
    if (ask == asks.end())
        return {};
    const Ask answered_ask = *ask;
    asks.erase(ask);
    if (matches(setting, answered_ask.value, value))
        return {};
    return "The server set " + setting_name(setting) + " to " + value_text(setting, value) + " instead of "
           + value_text(setting, answered_ask.value);
}

std::string Rfc2217Confirmations::expire(Clock::time_point now)
{
    std::string unanswered;
    for (auto ask = asks.begin(); ask != asks.end();) {
        if (ask->deadline > now) {
            ++ask;
            continue;
        }
        unanswered += (unanswered.empty() ? "" : ", ") + describe(ask->command, ask->value);
        ask = asks.erase(ask);
    }
    return unanswered.empty() ? std::string() : "The server did not confirm " + unanswered;
}

std::optional<Rfc2217Confirmations::Clock::time_point> Rfc2217Confirmations::next_deadline() const
{
    std::optional<Clock::time_point> next;
    for (const Ask &ask : asks) {
        if (!next || ask.deadline < *next)
            next = ask.deadline;
    }
    return next;
}

std::string Rfc2217Confirmations::describe(std::uint8_t command, std::string_view value)
{
    const Setting setting = setting_of(command, value);
    if (setting == Setting::other)
        return "command " + std::to_string(command);
    return setting_name(setting) + " " + value_text(setting, value);
}

Rfc2217Confirmations::Setting Rfc2217Confirmations::setting_of(std::uint8_t command, std::string_view value)
{
    switch (command) {
    case Codec::set_baud_rate:
        return Setting::baud_rate;
    case Codec::set_data_size:
        return Setting::data_size;
    case Codec::set_parity:
        return Setting::parity;
    case Codec::set_stop_size:
        return Setting::stop_size;
    case Codec::set_control:
        switch (first_byte(value)) {
        case 0: case 1: case 2: case 3:
            return Setting::flow_control;
        case 4: case 5: case 6:
            return Setting::break_state;
        case 7: case 8: case 9:
            return Setting::dtr;
        case 10: case 11: case 12:
            return Setting::rts;
        default:
            return Setting::other; // inbound flow control, not asked for here
        }
    default:
        return Setting::other;
    }
}

std::string Rfc2217Confirmations::setting_name(Setting setting)
{
    switch (setting) {
    case Setting::baud_rate:
        return "the baud rate";
    case Setting::data_size:
        return "the data bits";
    case Setting::parity:
        return "the parity";
    case Setting::stop_size:
        return "the stop bits";
    case Setting::flow_control:
        return "the flow control";
    case Setting::break_state:
        return "the break";
    case Setting::dtr:
        return "DTR";
    case Setting::rts:
        return "RTS";
    case Setting::other:
        break;
    }
    return "a setting";
}

std::string Rfc2217Confirmations::value_text(Setting setting, std::string_view value)
{
    const std::uint8_t first = first_byte(value);
    switch (setting) {
    case Setting::baud_rate: {
        if (value.size() != 4)
            return "an unreadable value";
        std::uint32_t rate = 0;
        for (const char c : value)
            rate = (rate << 8) | std::uint8_t(c);
        return std::to_string(rate);
    }
    case Setting::data_size:
        return std::to_string(first);
    case Setting::parity: {
        static const char *const names[] = {"unknown", "None", "Odd", "Even", "Mark", "Space"};
        return first < 6 ? names[first] : std::to_string(first);
    }
    case Setting::stop_size: {
        static const char *const names[] = {"unknown", "1", "2", "1.5"};
        return first < 4 ? names[first] : std::to_string(first);
    }
    case Setting::flow_control: {
        static const char *const names[] = {"unknown", "None", "XON/XOFF", "RTS/CTS"};
        return first < 4 ? names[first] : std::to_string(first);
    }
    case Setting::break_state:
    case Setting::dtr:
    case Setting::rts: {
        // Each setting's three values: ask, on, off.
        const int base = setting == Setting::break_state ? 4 : setting == Setting::dtr ? 7 : 10;
        if (first == base + 1)
            return "on";
        if (first == base + 2)
            return "off";
        return "unknown";
    }
    case Setting::other:
        break;
    }
    return std::to_string(first);
}

bool Rfc2217Confirmations::matches(Setting setting, std::string_view asked, std::string_view answer)
{
    // A server may answer "break off" with the state it had (ser2net 4.3
    // answers with "on" though it has cleared the break): any answer about
    // the break confirms that it was heard.
    if (setting == Setting::break_state && first_byte(asked) == Codec::break_off)
        return true;
    return asked == answer;
}
