/*
 * Lets a thread block on overlapped I/O over one handle while another thread closes it. A Use
 * counts its thread in through enter and out through leave, and finish runs between the two
 * without holding users_mutex. release_handle turns new users away, signals close_event, waits for
 * the count to reach 0 and only then calls the releaser. The mutex guards the count, the flags and
 * the held value.
 */
#include "links/win32/wakeable_handle.h"
#include "links/system_error.h"

#include <winsock2.h>

// Manual-reset, so one SetEvent wakes every waiter and the event stays set until attach resets it.
WakeableHandle::WakeableHandle() : close_event(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

WakeableHandle::~WakeableHandle()
{
    close();
    if (close_event)
        ::CloseHandle(close_event);
}

bool WakeableHandle::attach(std::uintptr_t value, Releaser release, std::string *error)
{
    std::lock_guard<std::mutex> lock(users_mutex);
    if (!close_event || retired || attached) {
        set_error(error, system_text(!close_event ? ::GetLastError()
                                     : retired    ? ERROR_OPERATION_ABORTED
                                                   : ERROR_BUSY));
        release(value);
        return false;
    }
    held_value = value;
    releaser = release;
    attached = true;
    // An earlier release() leaves closing true and close_event set; unless both are undone, enter
    // would refuse and waits would end as closed at once.
    closing = false;
    ::ResetEvent(close_event);
    open.store(true, std::memory_order_release);
    return true;
}

bool WakeableHandle::enter(std::uintptr_t *value)
{
    std::lock_guard<std::mutex> lock(users_mutex);
    // With closing set, users can only fall, so the wait in release_handle can end.
    if (closing || !attached)
        return false;
    ++users;
    *value = held_value;
    return true;
}

void WakeableHandle::leave()
{
    std::lock_guard<std::mutex> lock(users_mutex);
    if (--users == 0)
        idle.notify_all();
}

WakeableHandle::Wait WakeableHandle::finish(const Use &use, OVERLAPPED *operation, DWORD timeout_ms,
                                            DWORD *transferred, DWORD *error, bool socket)
{
    // close_event stays the same while a user is inside: close waits for us.
    const HANDLE events[2] = {operation->hEvent, close_event};
    // If both events are set, the lower index is reported, so a finished operation wins over a
    // close.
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
    // A time-out whose cancel took effect gives timed_out; an abort that neither time-out nor
    // close explains is failed.
    return cancelled && outcome != Wait::done && outcome != Wait::failed ? outcome : Wait::failed;
}

WakeableHandle::Wait WakeableHandle::wait_for(HANDLE event, DWORD timeout_ms)
{
    const HANDLE events[2] = {event, close_event};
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

// Must not be called by a thread that holds a Use: its own count would keep the wait from ending.
void WakeableHandle::release_handle(bool for_good)
{
    std::unique_lock<std::mutex> lock(users_mutex);
    // Set before the early return, so close() on a handle never attached still bars a later
    // attach.
    if (for_good)
        retired = true;
    if (!attached || closing)
        return;
    closing = true;
    open.store(false, std::memory_order_release);
    ::SetEvent(close_event);
    // Woken users cancel their operation and leave at once.
    idle.wait(lock, [this] { return users == 0; });
    releaser(held_value);
    attached = false;
    held_value = 0;
}
