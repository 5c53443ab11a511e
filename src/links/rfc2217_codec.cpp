/*
 * Translates between plain bytes and the client's side of Telnet with its serial-port option,
 * doing no input or output itself. opening() gives the first requests; decode() splits what the
 * server sends into data, negotiation answers and serial-port commands; escape_data() and
 * subnegotiation() build what goes out. The caller has to send the answers decode() collects.
 * Parsing state survives between calls, so a sequence may be cut at any byte. us and him record,
 * for each option, how far the negotiation of either side has got.
 */
#include "links/rfc2217_codec.h"

namespace {

// What this client agrees to: binary and no go-ahead both ways, and the
// COM-PORT-OPTION on its own side. The server's echo, or anything else, is
// refused.
bool we_perform(std::uint8_t option)
{
    return option == Rfc2217Codec::binary_option || option == Rfc2217Codec::suppress_go_ahead_option
           || option == Rfc2217Codec::com_port_option;
}

bool server_may_perform(std::uint8_t option)
{
    return option == Rfc2217Codec::binary_option || option == Rfc2217Codec::suppress_go_ahead_option;
}

} // namespace

Rfc2217Codec::Rfc2217Codec()
{
    us.fill(State::no);
    him.fill(State::no);
}

// Goes out before anything is decoded. The want_yes states make the server's consent count as a
// reply: DO for the serial-port option then moves want_yes to yes silently, while from no it would
// be answered with another WILL.
std::string Rfc2217Codec::opening()
{
    std::string bytes;
    us[com_port_option] = State::want_yes;
    append_command(&bytes, will, com_port_option);
    us[binary_option] = State::want_yes;
    append_command(&bytes, will, binary_option);
    // Telnet agrees binary for each direction separately, so the server's side is asked for as
    // well.
    him[binary_option] = State::want_yes;
    append_command(&bytes, do_, binary_option);
    return bytes;
}

// Gives refused before opening() has run too, and turns from accepted to refused if the server
// later withdraws its consent.
Rfc2217Codec::ComPort Rfc2217Codec::com_port() const
{
    switch (us[com_port_option]) {
    case State::yes:
        return ComPort::accepted;
    case State::want_yes:
        return ComPort::asked;
    case State::no:
    case State::want_no:
        break;
    }
    return ComPort::refused;
}

void Rfc2217Codec::append_command(std::string *out, std::uint8_t verb, std::uint8_t option)
{
    out->push_back(char(iac));
    out->push_back(char(verb));
    out->push_back(char(option));
}

// Appends to out without clearing it.
void Rfc2217Codec::decode(std::string_view bytes, Decoded *out)
{
    for (const char c : bytes) {
        const auto byte = std::uint8_t(c);
        switch (reading) {
        case Reading::data:
            if (byte == iac) {
                reading = Reading::command;
                break;
            }
            // Outside binary a lone CR is sent as CR NUL (RFC 854).
            if (byte == 0 && after_cr && !receives_binary()) {
                // Only one NUL belongs to the CR: CR NUL NUL gives CR and one NUL.
                after_cr = false;
                break;
            }
            after_cr = byte == '\r';
            out->data.push_back(c);
            break;
        case Reading::command:
            // A doubled iac is one data byte of that value. It also parts a CR from what follows,
            // so a NUL after it is kept.
            if (byte == iac) {
                after_cr = false;
                out->data.push_back(c);
                reading = Reading::data;
            } else if (byte >= will) {
                // The four verbs are 251 to 254, and iac, 255, is dealt with above, so this
                // comparison takes exactly those four.
                verb = byte;
                reading = Reading::option;
            } else if (byte == sb) {
                payload.clear();
                payload_overflow = false;
                reading = Reading::subnegotiation;
            } else {
                // NOP, data mark, go-ahead and the like carry nothing here.
                reading = Reading::data;
            }
            break;
        case Reading::option:
            on_option(verb, byte, &out->answers);
            reading = Reading::data;
            break;
        case Reading::subnegotiation:
            if (byte == iac) {
                reading = Reading::subnegotiation_command;
            } else if (payload.size() < max_subnegotiation) {
                payload.push_back(c);
            } else {
                // The rest is still read up to its end but not stored, which bounds the memory;
                // end_subnegotiation() then drops the whole of it, as a cut value would mislead.
                payload_overflow = true;
            }
            break;
        case Reading::subnegotiation_command:
            if (byte == iac) {
                if (payload.size() < max_subnegotiation)
                    payload.push_back(c);
                else
                    payload_overflow = true;
                reading = Reading::subnegotiation;
            } else if (byte == se) {
                end_subnegotiation(out);
                reading = Reading::data;
            } else {
                // A command inside a subnegotiation ends it unfinished; the
                // command itself still counts.
                payload.clear();
                // The state changes before the call, so the byte is handled as if it had just
                // followed iac. The command branch never calls decode(), so this goes one level
                // deep.
                reading = Reading::command;
                const char again[] = {char(byte)};
                decode(std::string_view(again, 1), out);
            }
            break;
        }
    }
}

void Rfc2217Codec::end_subnegotiation(Decoded *out)
{
    // An option byte and a command byte are the least that makes sense; with just those two the
    // value is empty.
    if (payload_overflow || payload.size() < 2 || std::uint8_t(payload[0]) != com_port_option)
        return;
    ServerCommand command;
    command.command = std::uint8_t(payload[1]);
    command.value = payload.substr(2);
    out->commands.push_back(std::move(command));
}

// WILL and WONT speak of the server's side, DO and DONT of ours, which picks the state table and
// the answering verbs. A message that confirms the present state gets no answer, or both ends
// could acknowledge each other forever. An unwanted offer leaves the state at no and is refused
// each time it is made.
void Rfc2217Codec::on_option(std::uint8_t verb, std::uint8_t option, std::string *answers)
{
    const bool server_side = verb == will || verb == wont;
    State &state = server_side ? him[option] : us[option];
    const bool positive = verb == will || verb == do_;
    const bool agreeable = server_side ? server_may_perform(option) : we_perform(option);
    const std::uint8_t yes_answer = server_side ? do_ : will;
    const std::uint8_t no_answer = server_side ? dont : wont;
    if (positive) {
        switch (state) {
        case State::no:
            if (agreeable) {
                state = State::yes;
                append_command(answers, yes_answer, option);
            } else {
                append_command(answers, no_answer, option);
            }
            break;
        case State::want_yes: // our own request, granted
            state = State::yes;
            break;
        case State::want_no: // RFC 1143: a refusal answered by consent
            state = State::no;
            break;
        case State::yes:
            break;
        }
    } else {
        switch (state) {
        case State::yes:
            // Switching off an option in force has to be acknowledged, whatever this side would
            // prefer.
            state = State::no;
            append_command(answers, no_answer, option);
            break;
        case State::want_yes: // our own request, refused
        case State::want_no:
            state = State::no;
            break;
        case State::no:
            break;
        }
    }
}

// Outside binary CR LF goes out as CR NUL LF, so the far side gets both bytes as they were. No
// state is kept between calls, so the data may be cut anywhere.
std::string Rfc2217Codec::escape_data(std::string_view data, bool binary)
{
    std::string out;
    out.reserve(data.size() + data.size() / 64 + 4);
    for (const char c : data) {
        out.push_back(c);
        if (std::uint8_t(c) == iac)
            out.push_back(c);
        else if (c == '\r' && !binary)
            out.push_back('\0');
    }
    return out;
}

// The value is escaped as binary: iac bytes are doubled but a CR gets no NUL, which would lengthen
// the value. A rate of 255 goes out as 00 00 00 FF FF.
std::string Rfc2217Codec::subnegotiation(std::uint8_t command, std::string_view value)
{
    std::string out{char(iac), char(sb), char(com_port_option)};
    out += escape_data(std::string_view(reinterpret_cast<const char *>(&command), 1), true);
    out += escape_data(value, true);
    out.push_back(char(iac));
    out.push_back(char(se));
    return out;
}

// 115200 is 0x1C200 and gives 00 01 C2 00. The bytes are not escaped yet; subnegotiation() does
// that.
std::string Rfc2217Codec::baud_rate_value(std::uint32_t baud_rate)
{
    // Network byte order.
    return {char(baud_rate >> 24), char(baud_rate >> 16), char(baud_rate >> 8), char(baud_rate)};
}

std::uint8_t Rfc2217Codec::data_size_value(int data_bits)
{
    return std::uint8_t(data_bits);
}

// Any letter not listed counts as no parity, 1.
std::uint8_t Rfc2217Codec::parity_value(char parity)
{
    switch (parity) {
    case 'O':
        return 2;
    case 'E':
        return 3;
    case 'M':
        return 4;
    case 'S':
        return 5;
    default:
        return 1;
    }
}

// The codes do not follow size: one and a half is 3. Exact comparison works because 1.5 and 2 have
// exact binary forms.
std::uint8_t Rfc2217Codec::stop_size_value(double stop_bits)
{
    if (stop_bits == 2)
        return 2;
    if (stop_bits == 1.5)
        return 3;
    return 1;
}

std::uint8_t Rfc2217Codec::flow_control_value(FlowControl flow_control)
{
    switch (flow_control) {
    case FlowControl::xon_xoff:
        return xon_xoff_flow_control;
    case FlowControl::rts_cts:
        return hardware_flow_control;
    case FlowControl::none:
        break;
    }
    return no_flow_control;
}

// 0xB1 gives CTS, DSR and DCD on and RI off; its low nibble is ignored.
ModemLines Rfc2217Codec::modem_lines(std::uint8_t state)
{
    // The high nibble holds the lines, the low one which of them changed.
    ModemLines lines;
    lines.present = true;
    lines.cts = state & 0x10;
    lines.dsr = state & 0x20;
    lines.ri = state & 0x40;
    lines.dcd = state & 0x80;
    return lines;
}
