/*
 * Checks serial settings field by field and returns the text of the first one out of range, or an
 * empty string when all checks pass.
 */
#include "links/serial_settings.h"
#include "links/system_error.h"

#include <cmath>
#include <cstring>

std::string refusal_of(const SerialSettings &settings)
{
    if (settings.baud_rate <= 0 || settings.baud_rate > 0xFFFFFFFFLL)
        return "Invalid baud rate: " + std::to_string(settings.baud_rate);
    if (settings.data_bits < 5 || settings.data_bits > 8)
        return "Invalid number of data bits: " + std::to_string(settings.data_bits);
    if (settings.stop_bits != 1 && settings.stop_bits != 1.5 && settings.stop_bits != 2)
        return "Invalid number of stop bits: " + number_text(settings.stop_bits);
    // The test for '\0' is needed: strchr also finds the terminator of "NEOMS" and would accept it
    // as a parity letter.
    if (settings.parity == '\0' || !std::strchr("NEOMS", settings.parity))
        return std::string("Invalid parity: ") + settings.parity;
    if (!std::isfinite(settings.timeout_seconds) || settings.timeout_seconds < 0)
        return "Invalid time-out: " + number_text(settings.timeout_seconds);
    return {};
}
