#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

// A file descriptor that one thread may wait on while another closes it.
//
// close() wakes every wait at once through a pipe that each wait also polls,
// then holds the descriptor until the last user has left, so no thread ever
// reads from a number the system has already handed to someone else.
class WakeableDescriptor
{
public:
    enum class Wait { ready, timed_out, closed, failed };

    WakeableDescriptor() = default;
    ~WakeableDescriptor();
    WakeableDescriptor(const WakeableDescriptor &) = delete;
    WakeableDescriptor &operator=(const WakeableDescriptor &) = delete;

    // Takes ownership of fd; fails (closing fd) when the wake-up pipe cannot
    // be made, or when close() has already been called: a link abandoned
    // while it was still being opened must not come to life afterwards.
    bool attach(int fd, std::string *error);
    bool is_open() const { return open.load(std::memory_order_acquire); }

    // Every use of the descriptor goes between enter and leave; enter returns
    // -1 once close has begun.
    int enter();
    void leave();

    // Waits until fd is ready for reading (or writing), the time-out runs out
    // (timeout_ms < 0: no limit), or close wakes it. Between enter and leave.
    // On failure revents holds what poll reported for fd.
    Wait wait(int fd, bool for_writing, int timeout_ms, short *revents = nullptr);

    // Ends every wait at once, releases the descriptor once the last user
    // has left, and refuses any later attach.
    void close();

    // Releases the descriptor like close() but allows a new attach: for an
    // opener that tries one address after another.
    void release();

    // Discard output the device has not taken yet before the descriptor is
    // released, so that releasing a terminal never waits for a device that
    // does not read.
    void set_discard_output_on_release(bool discard) { discard_output = discard; }

    // Holds the descriptor for the length of a scope; fd() is -1 once close
    // has begun.
    class Use
    {
    public:
        explicit Use(WakeableDescriptor &descriptor) : held_descriptor(descriptor), owned_fd(descriptor.enter()) {}
        ~Use()
        {
            if (owned_fd >= 0)
                held_descriptor.leave();
        }
        Use(const Use &) = delete;
        Use &operator=(const Use &) = delete;
        int fd() const { return owned_fd; }

    private:
        WakeableDescriptor &held_descriptor;
        int owned_fd;
    };

private:
    void release_descriptor(bool for_good);

    std::mutex users_mutex;
    std::condition_variable idle;
    int users = 0;
    bool closing = false;
    int owned_fd = -1;
    int wake_read = -1;
    int wake_write = -1;
    bool retired = false;
    bool discard_output = false;
    std::atomic<bool> open{false};
};
