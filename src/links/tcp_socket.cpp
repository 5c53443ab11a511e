/*
 * Holds the part of connecting that both platforms share. connect_to checks the arguments,
 * resolves the name and hands the addresses in turn to connect_address until one connects, one
 * stops the search or the time runs out. accept_arguments has to come first, since it sets the
 * io_timeout_ms that the address loop reads.
 */
#include "links/tcp_socket.h"
#include "links/system_error.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <cerrno>
#include <netinet/in.h>
#endif

namespace {

#ifdef _WIN32
constexpr int already_connected = WSAEISCONN;
constexpr int no_address = WSAEADDRNOTAVAIL;
constexpr int timed_out = WSAETIMEDOUT;
#else
constexpr int already_connected = EISCONN;
constexpr int no_address = EADDRNOTAVAIL;
constexpr int timed_out = ETIMEDOUT;
#endif

} // namespace

bool TcpSocket::connect_to(const TcpSettings &settings, std::string *error)
{
    const std::string &host = settings.host;
    const std::int64_t port = settings.port;
    const std::optional<double> timeout = settings.timeout_seconds;
    if (is_open()) {
        set_error(error, system_text(already_connected));
        return false;
    }
    if (!accept_arguments(port, timeout, error))
        return false;

    using Clock = std::chrono::steady_clock;
    // Taken before the lookup, so that its time counts too: with a time-out of 2 s and a lookup of
    // 500 ms, the first address gets 1500 ms.
    const auto start = Clock::now();
    std::vector<std::uint32_t> addresses;
    if (!lookup.resolve(host, &addresses, error))
        return false;

    // Every address of the name in turn, all within the one time-out.
    int failure = no_address;
    for (std::uint32_t ip : addresses) {
        int left_ms = -1;
        if (io_timeout_ms >= 0) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            left_ms = int(io_timeout_ms - spent);
            // Zero or less must not go on to connect_address, where a negative limit means no
            // limit at all.
            if (left_ms <= 0) {
                failure = timed_out;
                break;
            }
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = ip;
        address.sin_port = htons(std::uint16_t(port));
        const Attempt attempt = connect_address(address, left_ms, &failure, error);
        if (attempt == Attempt::connected)
            return true;
        if (attempt == Attempt::stop && failure == 0)
            return false; // *error tells already
        if (attempt == Attempt::stop)
            break;
    }
    // Tells the code of the last address tried, or no_address when the lookup gave an empty list.
    set_error(error, system_text(failure));
    return false;
}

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
    io_timeout_ms = -1;
    // Rounded up and clamped before the cast, so that the int cannot overflow: 0.0004 s becomes 1
    // ms, 1.5 s becomes 1500, and anything beyond a day 86,400,000.
    if (timeout && *timeout > 0)
        io_timeout_ms = int(std::clamp(std::ceil(*timeout * 1000.0), 1.0, 24.0 * 3600 * 1000));
    return true;
}
