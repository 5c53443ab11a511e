#pragma once

#include "links/tcp_settings.h"

#include "text/deadline.h"
#include "links/name_lookup.h"

#ifdef _WIN32
#include "links/win32/wakeable_handle.h"
#else
#include "links/posix/wakeable_descriptor.h"
#endif

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr_in;

// An IPv4 TCP client socket: POSIX sockets, or Winsock on Windows. send and
// close may be called on one thread while receive pends on another; close
// ends that receive, a send and a connect still in progress (its name lookup
// included) at once. Texts are UTF-8.
class TcpSocket
{
public:
    enum class ReceiveResult {
        data,        // 1 to 1024 bytes
        timed_out,   // nothing arrived within the time-out
        closed,      // close() ended the receive
        peer_closed, // the other side closed the connection
        failed,      // the connection broke (reset, unreachable, ...)
    };

    TcpSocket();
    ~TcpSocket();
    TcpSocket(const TcpSocket &) = delete;
    TcpSocket &operator=(const TcpSocket &) = delete;

    // Once close() has been called it fails.
    bool connect_to(const TcpSettings &settings, std::string *error);
    bool is_open() const;

    // One receive of at most 1024 bytes. *received_ns, if given, gets the
    // steady-clock time (steady_clock_ns) at which the system handed them
    // over.
    ReceiveResult receive(std::string *chunk, std::string *error, std::int64_t *received_ns = nullptr);

    // Any thread: a steady-clock time such that every byte received before
    // it has been passed on by receive's caller (who is taken to be done
    // with a chunk once it receives again); nothing_held_ns while no byte is
    // held or being received, when all that came before now has been.
    std::int64_t held_since_ns() const { return held_since.load(); }

    // Sends all bytes, waiting for room as long as the time-out allows
    // between two pieces the peer takes. Returns the count of bytes sent: all
    // of them, fewer when the time-out ran out, the connection broke or
    // close() ended the send (then *error tells why), or -1 when not one
    // byte went out. progress gets the count sent so far after each piece.
    std::int64_t send(std::string_view data, std::string *error,
                      const std::function<void(std::int64_t sent)> &progress = {});

    void close();

private:
    // Checks the port and the time-out and keeps the time-out as whole
    // milliseconds (-1: no limit); false with the reason.
    bool accept_arguments(std::int64_t port, std::optional<double> timeout, std::string *error);

    enum class Attempt {
        connected,
        failed, // *failure holds the system's code; the next address may do
        stop,   // *failure holds the system's code, or 0 when *error tells
    };
    // One connect to one address within left_ms (-1: no limit); close() ends
    // it at once.
    Attempt connect_address(const sockaddr_in &address, int left_ms, int *failure, std::string *error);

#ifdef _WIN32
    WakeableHandle socket_handle;
#else
    WakeableDescriptor socket_descriptor;
#endif
    int io_timeout_ms = -1;
    NameLookup lookup;
    // Written by the receiving thread only.
    std::atomic<std::int64_t> held_since{nothing_held_ns};
};
