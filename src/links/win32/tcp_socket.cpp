#include "links/tcp_socket.h"
#include "links/system_error.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

namespace {

// Winsock is started once for the program's whole life; it is never
// stopped, since a socket may still be closing when the program ends.
void start_winsock()
{
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

void release_socket(std::uintptr_t value)
{
    ::closesocket(SOCKET(value));
}

DWORD limit_ms(int timeout_ms)
{
    return timeout_ms < 0 ? INFINITE : DWORD(timeout_ms);
}

// The code for a wait that did not end with its operation done: the
// time-out, close(), or the system's own failure.
DWORD unfinished_wait_code(WakeableHandle::Wait outcome, DWORD failure)
{
    return outcome == WakeableHandle::Wait::timed_out ? DWORD(WSAETIMEDOUT)
           : outcome == WakeableHandle::Wait::closed  ? DWORD(ERROR_OPERATION_ABORTED)
                                                       : failure;
}

// One connect attempt on a socket held by the caller, bounded by timeout_ms
// (-1: no limit); 0 or a Winsock code. close() ends the wait. The socket is
// left blocking, for the overlapped receives and sends that follow.
int connect_one(WakeableHandle &handle, SOCKET socket, const sockaddr_in &address, int timeout_ms)
{
    const HANDLE connected = ::WSACreateEvent();
    if (connected == WSA_INVALID_EVENT)
        return ::WSAGetLastError();
    int result = 0;
    // Makes the socket non-blocking, so that the connect can be waited on
    // together with close.
    if (::WSAEventSelect(socket, connected, FD_CONNECT) != 0) {
        result = ::WSAGetLastError();
    } else if (::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        result = ::WSAGetLastError();
        if (result == WSAEWOULDBLOCK) {
            const WakeableHandle::Wait outcome = handle.wait_for(connected, limit_ms(timeout_ms));
            if (outcome == WakeableHandle::Wait::done) {
                WSANETWORKEVENTS events{};
                result = ::WSAEnumNetworkEvents(socket, connected, &events) != 0 ? ::WSAGetLastError()
                         : (events.lNetworkEvents & FD_CONNECT)                 ? events.iErrorCode[FD_CONNECT_BIT]
                                                                                : WSAEWOULDBLOCK;
            } else {
                result = int(unfinished_wait_code(outcome, ::GetLastError()));
            }
        }
    }
    ::WSAEventSelect(socket, nullptr, 0);
    u_long non_blocking = 0;
    ::ioctlsocket(socket, FIONBIO, &non_blocking);
    ::WSACloseEvent(connected);
    return result;
}

} // namespace

TcpSocket::TcpSocket()
{
    start_winsock();
}

TcpSocket::~TcpSocket()
{
    close();
}

TcpSocket::Attempt TcpSocket::connect_address(const sockaddr_in &address, int left_ms, int *failure,
                                              std::string *error)
{
    const SOCKET socket =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
        *failure = ::WSAGetLastError();
        return Attempt::stop;
    }
    // Attached before connecting, so that close() can end the wait.
    if (!socket_handle.attach(std::uintptr_t(socket), release_socket, error)) {
        *failure = 0;
        return Attempt::stop;
    }
    {
        WakeableHandle::Use use(socket_handle);
        *failure = use.valid() ? connect_one(socket_handle, SOCKET(use.value()), address, left_ms)
                               : int(ERROR_OPERATION_ABORTED);
    }
    if (*failure != 0) {
        socket_handle.release();
        return *failure == int(ERROR_OPERATION_ABORTED) ? Attempt::stop : Attempt::failed;
    }
    return Attempt::connected;
}

bool TcpSocket::is_open() const
{
    return socket_handle.is_open();
}

TcpSocket::ReceiveResult TcpSocket::receive(std::string *chunk, std::string *error, std::int64_t *received_ns)
{
    chunk->clear();
    // The caller is done with what the last call handed out.
    held_since.store(nothing_held_ns);
    WakeableHandle::Use use(socket_handle);
    if (!use.valid())
        return ReceiveResult::closed;
    char buffer[1024];
    WSABUF piece{sizeof buffer, buffer};
    const OperationEvent event;
    WSAOVERLAPPED operation{};
    operation.hEvent = event.get();
    DWORD flags = 0;
    DWORD received = 0;
    DWORD failure = 0;
    WakeableHandle::Wait outcome = WakeableHandle::Wait::failed;
    if (::WSARecv(SOCKET(use.value()), &piece, 1, nullptr, &flags, &operation, nullptr) == 0
        || ::WSAGetLastError() == WSA_IO_PENDING)
        outcome = socket_handle.finish(use, &operation, limit_ms(io_timeout_ms), &received, &failure, true);
    else
        failure = DWORD(::WSAGetLastError());
    switch (outcome) {
    case WakeableHandle::Wait::done:
        if (received == 0)
            return ReceiveResult::peer_closed;
        // Marked before the bytes are stamped, so that whoever saw nothing
        // held has seen a time before their stamp.
        held_since.store(steady_clock_ns());
        if (received_ns)
            *received_ns = steady_clock_ns();
        chunk->assign(buffer, received);
        return ReceiveResult::data;
    case WakeableHandle::Wait::timed_out:
        return ReceiveResult::timed_out;
    case WakeableHandle::Wait::closed:
        return ReceiveResult::closed;
    case WakeableHandle::Wait::failed:
        break;
    }
    set_error(error, system_text(failure));
    return ReceiveResult::failed;
}

std::int64_t TcpSocket::send(std::string_view data, std::string *error, const std::function<void(std::int64_t)> &progress)
{
    WakeableHandle::Use use(socket_handle);
    if (!use.valid()) {
        set_error(error, system_text(WSAENOTSOCK));
        return -1;
    }
    const auto result = [](std::int64_t sent) { return sent > 0 ? sent : std::int64_t(-1); };
    // Pieces of 64 KiB: the time-out runs from the last piece the peer took,
    // and progress is told after each.
    constexpr size_t piece_size = 64 * 1024;
    const OperationEvent event;
    std::int64_t sent = 0;
    while (size_t(sent) < data.size()) {
        WSABUF piece{ULONG(std::min(piece_size, data.size() - size_t(sent))), const_cast<char *>(data.data() + sent)};
        WSAOVERLAPPED operation{};
        operation.hEvent = event.get();
        DWORD transferred = 0;
        DWORD failure = 0;
        WakeableHandle::Wait outcome = WakeableHandle::Wait::failed;
        if (::WSASend(SOCKET(use.value()), &piece, 1, nullptr, 0, &operation, nullptr) == 0
            || ::WSAGetLastError() == WSA_IO_PENDING)
            outcome = socket_handle.finish(use, &operation, limit_ms(io_timeout_ms), &transferred, &failure, true);
        else
            failure = DWORD(::WSAGetLastError());
        sent += transferred;
        if (transferred > 0 && progress)
            progress(sent);
        if (outcome == WakeableHandle::Wait::done && transferred > 0)
            continue;
        // A send that moves nothing will not move anything later.
        set_error(error, system_text(outcome == WakeableHandle::Wait::done ? DWORD(WSAECONNRESET)
                                                                           : unfinished_wait_code(outcome, failure)));
        return result(sent);
    }
    return sent;
}

void TcpSocket::close()
{
    lookup.abandon();
    socket_handle.close();
}
