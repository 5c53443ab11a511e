#include "links/win32/wakeable_handle.h"
#include "links/system_error.h"

#include <winsock2.h>

WakeableHandle::WakeableHandle() : close_event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

WakeableHandle::~WakeableHandle()
{
    close();
    if (close_event_)
        ::CloseHandle(close_event_);
}

bool WakeableHandle::attach(std::uintptr_t value, Releaser release, std::string *error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!close_event_ || retired_ || attached_) {
        set_error(error, system_text(!close_event_ ? ::GetLastError()
                                     : retired_    ? ERROR_OPERATION_ABORTED
                                                   : ERROR_BUSY));
        release(value);
        return false;
    }
    value_ = value;
    release_ = release;
    attached_ = true;
    closing_ = false;
    ::ResetEvent(close_event_);
    open_.store(true, std::memory_order_release);
    return true;
}

bool WakeableHandle::enter(std::uintptr_t *value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_ || !attached_)
        return false;
    ++users_;
    *value = value_;
    return true;
}

void WakeableHandle::leave()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (--users_ == 0)
        idle_.notify_all();
}

WakeableHandle::Wait WakeableHandle::finish(const Use &use, OVERLAPPED *operation, DWORD timeout_ms,
                                            DWORD *transferred, DWORD *error, bool socket)
{
    // close_event_ stays the same while a user is inside: close waits for us.
    const HANDLE events[2] = {operation->hEvent, close_event_};
    const DWORD woke = ::WaitForMultipleObjects(2, events, FALSE, timeout_ms);
    Wait outcome = woke == WAIT_OBJECT_0       ? Wait::done
                   : woke == WAIT_OBJECT_0 + 1 ? Wait::closed
                   : woke == WAIT_TIMEOUT      ? Wait::timed_out
                                               : Wait::failed;
    if (outcome != Wait::done)
        ::CancelIoEx(use.file(), operation);
    // The operation must be over before its buffer and its OVERLAPPED go;
    // one that completed just before the cancel counts as done.
    *transferred = 0;
    *error = 0;
    BOOL completed;
    if (socket) {
        DWORD flags = 0;
        completed = ::WSAGetOverlappedResult(SOCKET(use.value()), operation, transferred, TRUE, &flags);
        if (!completed)
            *error = DWORD(::WSAGetLastError());
    } else {
        completed = ::GetOverlappedResult(use.file(), operation, transferred, TRUE);
        if (!completed)
            *error = ::GetLastError();
    }
    if (completed)
        return Wait::done;
    const bool cancelled = *error == ERROR_OPERATION_ABORTED || *error == DWORD(WSA_OPERATION_ABORTED);
    return cancelled && outcome != Wait::done && outcome != Wait::failed ? outcome : Wait::failed;
}

WakeableHandle::Wait WakeableHandle::wait_for(HANDLE event, DWORD timeout_ms)
{
    const HANDLE events[2] = {event, close_event_};
    switch (::WaitForMultipleObjects(2, events, FALSE, timeout_ms)) {
    case WAIT_OBJECT_0:
        return Wait::done;
    case WAIT_OBJECT_0 + 1:
        return Wait::closed;
    case WAIT_TIMEOUT:
        return Wait::timed_out;
    default:
        return Wait::failed;
    }
}

void WakeableHandle::close()
{
    release_handle(true);
}

void WakeableHandle::release()
{
    release_handle(false);
}

void WakeableHandle::release_handle(bool for_good)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (for_good)
        retired_ = true;
    if (!attached_ || closing_)
        return;
    closing_ = true;
    open_.store(false, std::memory_order_release);
    ::SetEvent(close_event_);
    // Woken users cancel their operation and leave at once.
    idle_.wait(lock, [this] { return users_ == 0; });
    release_(value_);
    attached_ = false;
    value_ = 0;
}
