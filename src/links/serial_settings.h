#pragma once

#include <cstdint>
#include <string>

// Who holds the sender back when the receiver cannot keep up.
enum class FlowControl {
    none,
    rts_cts,  // the RTS and CTS lines, driven by the driver
    xon_xoff, // the XON (0x11) and XOFF (0x13) bytes in the data
};

struct SerialSettings
{
    // UTF-8: a path such as /dev/ttyUSB0, or a port name such as COM5.
    std::string device;
    std::int64_t baud_rate = 115200;
    int data_bits = 8;
    double stop_bits = 1;
    char parity = 'N';
    // Seconds one read waits for its line; 0 waits without limit.
    double timeout_seconds = 0.1;
    FlowControl flow_control = FlowControl::none;
};

// Why the settings cannot be used on any port, or empty when they can.
std::string refusal_of(const SerialSettings &settings);
