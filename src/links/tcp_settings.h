#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct TcpSettings
{
    // Host name or dotted IPv4 address, UTF-8.
    std::string host;
    std::int64_t port = 80;
    // Seconds that bound the connect and every later receive and send; none,
    // or 0, means no limit.
    std::optional<double> timeout_seconds;
};
