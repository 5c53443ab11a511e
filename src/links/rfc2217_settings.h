#pragma once

#include "links/serial_settings.h"
#include "links/tcp_settings.h"

// A serial port on another machine, reached through a Telnet server that
// speaks the COM-PORT-OPTION (RFC 2217), such as ser2net.
struct Rfc2217Settings
{
    // Host, port and the time-out that bounds the connect and each send.
    TcpSettings server;
    // The remote port's line; its device name and read time-out are unused.
    SerialSettings line;
};
