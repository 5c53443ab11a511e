#pragma once

#include "links/modem_lines.h"
#include "links/serial_settings.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The Telnet protocol (RFC 854, option negotiation as in RFC 1143) as the
// client of a remote serial port (the COM-PORT-OPTION of RFC 2217): what the
// server's bytes mean, and the bytes to send it. Plain C++ without threads
// or clocks; one codec serves one connection, on the thread that reads it.
class Rfc2217Codec
{
public:
    // Telnet's command bytes and the options this client speaks.
    static constexpr std::uint8_t iac = 255;
    static constexpr std::uint8_t dont = 254;
    static constexpr std::uint8_t do_ = 253;
    static constexpr std::uint8_t wont = 252;
    static constexpr std::uint8_t will = 251;
    static constexpr std::uint8_t sb = 250;
    static constexpr std::uint8_t se = 240;
    static constexpr std::uint8_t binary_option = 0;
    static constexpr std::uint8_t suppress_go_ahead_option = 3;
    static constexpr std::uint8_t com_port_option = 44;

    // The client's COM-PORT-OPTION commands; the server answers each with
    // the same number plus server_offset.
    enum Command : std::uint8_t {
        signature = 0,
        set_baud_rate = 1,
        set_data_size = 2,
        set_parity = 3,
        set_stop_size = 4,
        set_control = 5,
        notify_line_state = 6,
        notify_modem_state = 7,
        flow_control_suspend = 8,
        flow_control_resume = 9,
        set_line_state_mask = 10,
        set_modem_state_mask = 11,
        purge_data = 12,
    };
    static constexpr std::uint8_t server_offset = 100;

    // Values of SET-CONTROL.
    enum Control : std::uint8_t {
        no_flow_control = 1,
        xon_xoff_flow_control = 2,
        hardware_flow_control = 3,
        break_on = 5,
        break_off = 6,
        dtr_on = 8,
        dtr_off = 9,
        rts_on = 11,
        rts_off = 12,
    };

    enum class ComPort {
        asked,    // no answer yet
        accepted, // the server controls the port for us
        refused,  // the server will not, or no longer does
    };

    // One COM-PORT-OPTION subnegotiation from the server.
    struct ServerCommand
    {
        std::uint8_t command = 0; // as sent: the client's command plus server_offset
        std::string value;        // IAC IAC already read as one 0xFF

        bool operator==(const ServerCommand &other) const
        {
            return command == other.command && value == other.value;
        }
    };

    struct Decoded
    {
        std::string data;    // the serial port's bytes, Telnet removed
        std::string answers; // negotiation answers to send back, in order
        std::vector<ServerCommand> commands;
    };

    Rfc2217Codec();

    // The client's opening: it will do COM-PORT-OPTION, and binary both ways
    // so that every byte, CR and 0xFF included, passes unchanged.
    std::string opening();
    // Decodes what the server sent next, appending to *out. A command or
    // subnegotiation split between two calls is completed by the second.
    void decode(std::string_view bytes, Decoded *out);

    ComPort com_port() const;
    // Whether our data goes, and the server's comes, in binary.
    bool sends_binary() const { return us[binary_option] == State::yes; }
    bool receives_binary() const { return him[binary_option] == State::yes; }

    // The port's data as Telnet sends it: 0xFF doubled, and outside binary
    // a CR followed by NUL.
    static std::string escape_data(std::string_view data, bool binary);
    // IAC SB COM-PORT-OPTION command value IAC SE, 0xFF in the value doubled.
    static std::string subnegotiation(std::uint8_t command, std::string_view value);

    // The values of the client's commands.
    static std::string baud_rate_value(std::uint32_t baud_rate);
    static std::uint8_t data_size_value(int data_bits);
    static std::uint8_t parity_value(char parity);
    static std::uint8_t stop_size_value(double stop_bits);
    static std::uint8_t flow_control_value(FlowControl flow_control);
    // The lines in a NOTIFY-MODEMSTATE value.
    static ModemLines modem_lines(std::uint8_t state);

    // A subnegotiation longer than this is the server's mistake; the rest
    // of it is dropped rather than held.
    static constexpr std::size_t max_subnegotiation = 512;

private:
    // The option states of RFC 1143; no queue, since this client never
    // changes its mind about an option.
    enum class State : std::uint8_t { no, yes, want_no, want_yes };
    enum class Reading : std::uint8_t { data, command, option, subnegotiation, subnegotiation_command };

    void on_option(std::uint8_t verb, std::uint8_t option, std::string *answers);
    void end_subnegotiation(Decoded *out);
    static void append_command(std::string *out, std::uint8_t verb, std::uint8_t option);

    std::array<State, 256> us{};  // options this side performs
    std::array<State, 256> him{}; // options the server performs
    Reading reading = Reading::data;
    std::uint8_t verb = 0;
    bool after_cr = false;
    std::string payload;
    bool payload_overflow = false;
};
