/*
 * Lends a descriptor to threads that poll it together with a wake-up pipe, and releases it only
 * when they have gone. attach makes the pipe and publishes both; enter and leave count the users;
 * release_descriptor marks the start of closing, writes one byte to the pipe and waits on idle
 * until the count is zero. users_mutex guards the descriptor numbers, the count, closing and
 * retired.
 */
#include "links/posix/wakeable_descriptor.h"
#include "links/system_error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

WakeableDescriptor::~WakeableDescriptor()
{
    close();
}

bool WakeableDescriptor::attach(int fd, std::string *error)
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        set_error(error, system_text(errno));
        ::close(fd);
        return false;
    }
    for (int end : pipe_fds) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    std::lock_guard<std::mutex> lock(users_mutex);
    // Checked under the same lock that publishes the descriptor, so a close() that comes while the
    // pipe is being set up is not missed.
    if (retired || owned_fd >= 0) {
        set_error(error, system_text(retired ? ECANCELED : EBUSY));
        ::close(fd);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return false;
    }
    owned_fd = fd;
    wake_read = pipe_fds[0];
    wake_write = pipe_fds[1];
    closing = false;
    open.store(true, std::memory_order_release);
    return true;
}

int WakeableDescriptor::enter()
{
    std::lock_guard<std::mutex> lock(users_mutex);
    if (closing || owned_fd < 0)
        return -1;
    ++users;
    return owned_fd;
}

void WakeableDescriptor::leave()
{
    std::lock_guard<std::mutex> lock(users_mutex);
    if (--users == 0)
        idle.notify_all();
}

WakeableDescriptor::Wait WakeableDescriptor::wait(int fd, bool for_writing, int timeout_ms, short *revents)
{
    // wake_read cannot change while a user is inside: close waits for us.
    int wake;
    {
        std::lock_guard<std::mutex> lock(users_mutex);
        wake = wake_read;
    }
    pollfd fds[2] = {{fd, short(for_writing ? POLLOUT : POLLIN), 0}, {wake, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, timeout_ms);
        if (n < 0) {
            if (errno == EINTR)
                continue; // a signal: wait again (the time-out restarts, which only lengthens a rare wait)
            return Wait::failed;
        }
        // Tested first, so that close wins over data arriving at the same moment.
        if (fds[1].revents != 0)
            return Wait::closed;
        if (n == 0)
            return Wait::timed_out;
        if (revents)
            *revents = fds[0].revents;
        if (fds[0].revents & (for_writing ? POLLOUT : POLLIN))
            return Wait::ready;
        return Wait::failed; // POLLHUP, POLLERR or POLLNVAL alone: the other side is gone
    }
}

void WakeableDescriptor::close()
{
    release_descriptor(true);
}

void WakeableDescriptor::release()
{
    release_descriptor(false);
}

void WakeableDescriptor::release_descriptor(bool for_good)
{
    std::unique_lock<std::mutex> lock(users_mutex);
    if (for_good)
        retired = true;
    // A release already under way is not awaited, but retired is set by now, so a close() that
    // arrives then still bars later attaches.
    if (owned_fd < 0 || closing)
        return;
    closing = true;
    open.store(false, std::memory_order_release);
    const char byte = 1;
    // The byte is never read back: the pipe stays readable and ends even a wait begun after this
    // write. A thread must not get here while holding its own Use, or it would wait for itself
    // below.
    while (::write(wake_write, &byte, 1) < 0 && errno == EINTR) {
    }
    // Woken users leave at once; the wait is as short as their current
    // system call.
    idle.wait(lock, [this] { return users == 0; });
    if (discard_output)
        ::tcflush(owned_fd, TCOFLUSH);
    ::close(owned_fd);
    ::close(wake_read);
    ::close(wake_write);
    owned_fd = wake_read = wake_write = -1;
}
