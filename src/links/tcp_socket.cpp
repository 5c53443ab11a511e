#include "links/tcp_socket.h"
#include "links/system_error.h"

#include <algorithm>
#include <cmath>

bool TcpSocket::accept_arguments(std::int64_t port, std::optional<double> timeout, std::string *error)
{
    if (timeout && (!std::isfinite(*timeout) || *timeout < 0)) {
        set_error(error, "Invalid time-out: " + number_text(*timeout));
        return false;
    }
    if (port < 0 || port > 65535) {
        set_error(error, "Invalid port: " + std::to_string(port));
        return false;
    }
    // Whole milliseconds, at least one, at most a day: 0 and none both mean
    // no limit, as they do for the system's socket time-outs.
    timeout_ms_ = -1;
    if (timeout && *timeout > 0)
        timeout_ms_ = int(std::clamp(std::ceil(*timeout * 1000.0), 1.0, 24.0 * 3600 * 1000));
    return true;
}
