#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

// A file or socket handle that one thread may wait on while another closes
// it.
//
// Every operation is overlapped and waits on its own event and on the
// handle's close event together; close() sets the close event, so each wait
// cancels its operation and leaves at once, and the handle is released only
// after the last user has left, so no thread ever uses a value the system has
// already handed to someone else.
class WakeableHandle
{
public:
    enum class Wait { done, timed_out, closed, failed };
    using Releaser = void (*)(std::uintptr_t value);

    WakeableHandle();
    ~WakeableHandle();
    WakeableHandle(const WakeableHandle &) = delete;
    WakeableHandle &operator=(const WakeableHandle &) = delete;

    // Takes ownership of value, which release gives back to the system;
    // fails (releasing value) when close() has already been called: a link
    // abandoned while it was still being opened must not come to life
    // afterwards.
    bool attach(std::uintptr_t value, Releaser release, std::string *error);
    bool is_open() const { return open.load(std::memory_order_acquire); }

    // Holds the handle for the length of a scope; valid() is false once
    // close has begun.
    class Use
    {
    public:
        explicit Use(WakeableHandle &handle) : held_handle(handle), holds_value(handle.enter(&held_value)) {}
        ~Use()
        {
            if (holds_value)
                held_handle.leave();
        }
        Use(const Use &) = delete;
        Use &operator=(const Use &) = delete;
        bool valid() const { return holds_value; }
        HANDLE file() const { return reinterpret_cast<HANDLE>(held_value); }
        std::uintptr_t value() const { return held_value; }

    private:
        WakeableHandle &held_handle;
        std::uintptr_t held_value = 0;
        bool holds_value;
    };

    // Waits for an overlapped operation started on the used handle until it
    // completes, the time-out runs out (INFINITE: no limit) or close comes;
    // in the last two cases it cancels the operation. Either way the
    // operation is over on return, and *transferred holds what it moved.
    // For sockets the error codes are Winsock's.
    Wait finish(const Use &use, OVERLAPPED *operation, DWORD timeout_ms, DWORD *transferred, DWORD *error,
                bool socket = false);

    // Waits until event is set, the time-out runs out or close comes.
    Wait wait_for(HANDLE event, DWORD timeout_ms);

    // Ends every wait at once, releases the handle once the last user has
    // left, and refuses any later attach.
    void close();

    // Releases the handle like close() but allows a new attach: for an
    // opener that tries one address after another.
    void release();

private:
    bool enter(std::uintptr_t *value);
    void leave();
    void release_handle(bool for_good);

    std::mutex users_mutex;
    std::condition_variable idle;
    int users = 0;
    bool closing = false;
    bool attached = false;
    bool retired = false;
    std::uintptr_t held_value = 0;
    Releaser releaser = nullptr;
    HANDLE close_event = nullptr;
    std::atomic<bool> open{false};
};

// An event for one overlapped operation, closed when the scope ends.
class OperationEvent
{
public:
    OperationEvent() : wait_event(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~OperationEvent()
    {
        if (wait_event)
            ::CloseHandle(wait_event);
    }
    OperationEvent(const OperationEvent &) = delete;
    OperationEvent &operator=(const OperationEvent &) = delete;
    HANDLE get() const { return wait_event; }

private:
    HANDLE wait_event;
};
