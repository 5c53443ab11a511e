#pragma once

// Peers for the Windows facility tests, on plain blocking Winsock: the
// device behind a COM port (a loopback connection that the Linux side relays
// to the pseudo-terminal), and a loopback TCP server.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdint>
#include <string>

class PeerSocket
{
public:
    PeerSocket() = default;
    explicit PeerSocket(SOCKET socket) : socket_(socket) {}
    ~PeerSocket() { close(); }
    PeerSocket(PeerSocket &&other) noexcept : socket_(other.socket_) { other.socket_ = INVALID_SOCKET; }
    PeerSocket &operator=(PeerSocket &&other) noexcept
    {
        std::swap(socket_, other.socket_);
        return *this;
    }

    bool connect_to(std::uint16_t port)
    {
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (socket_ == INVALID_SOCKET
            || ::connect(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return false;
        const BOOL on = TRUE;
        ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
        return true;
    }

    bool send_all(const std::string &bytes) const
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const int n = ::send(socket_, bytes.data() + sent, int(bytes.size() - sent), 0);
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return true;
    }

    // What came, until count bytes have come or nothing more comes for
    // timeout_ms.
    std::string receive_bytes(size_t count, int timeout_ms = 5000) const
    {
        std::string bytes;
        char buffer[65536];
        while (bytes.size() < count) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(socket_, &readable);
            timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
            if (::select(0, &readable, nullptr, nullptr, &limit) != 1)
                break;
            const int n = ::recv(socket_, buffer, int(std::min(sizeof buffer, count - bytes.size())), 0);
            if (n <= 0)
                break;
            bytes.append(buffer, size_t(n));
        }
        return bytes;
    }

    void close()
    {
        if (socket_ != INVALID_SOCKET)
            ::closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }

    bool valid() const { return socket_ != INVALID_SOCKET; }

private:
    SOCKET socket_ = INVALID_SOCKET;
};

// A loopback TCP server on a port of its own; each accepted client is a peer.
class LoopbackServer
{
public:
    LoopbackServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (listener_ != INVALID_SOCKET && ::bind(listener_, reinterpret_cast<sockaddr *>(&address), length) == 0
            && ::listen(listener_, 4) == 0
            && ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~LoopbackServer() { close(); }
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    PeerSocket accept_client(int timeout_ms = 10000) const
    {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener_, &readable);
        timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        if (::select(0, &readable, nullptr, nullptr, &limit) != 1)
            return PeerSocket();
        return PeerSocket(::accept(listener_, nullptr, nullptr));
    }

    void close()
    {
        if (listener_ != INVALID_SOCKET)
            ::closesocket(listener_);
        listener_ = INVALID_SOCKET;
    }

    std::uint16_t port = 0;

private:
    SOCKET listener_ = INVALID_SOCKET;
};

// The system's own words for a Win32 or Winsock code, read straight from
// the system, so that the expected texts do not come from the code under
// test; "System error N" where the system has none (Wine has none for
// several Winsock codes, WSAETIMEDOUT among them).
inline std::string windows_text(DWORD code)
{
    char *buffer = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<char *>(&buffer), 0, nullptr);
    std::string text(buffer ? buffer : "", length);
    if (buffer)
        ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "System error " + std::to_string(code) : text;
}
