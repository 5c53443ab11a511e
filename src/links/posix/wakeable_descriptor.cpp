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
    std::lock_guard<std::mutex> lock(mutex_);
    if (retired_ || fd_ >= 0) {
        set_error(error, system_text(retired_ ? ECANCELED : EBUSY));
        ::close(fd);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return false;
    }
    fd_ = fd;
    wake_read_ = pipe_fds[0];
    wake_write_ = pipe_fds[1];
    closing_ = false;
    open_.store(true, std::memory_order_release);
    return true;
}

int WakeableDescriptor::enter()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_ || fd_ < 0)
        return -1;
    ++users_;
    return fd_;
}

void WakeableDescriptor::leave()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (--users_ == 0)
        idle_.notify_all();
}

WakeableDescriptor::Wait WakeableDescriptor::wait(int fd, bool for_writing, int timeout_ms, short *revents)
{
    // wake_read_ cannot change while a user is inside: close waits for us.
    int wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wake = wake_read_;
    }
    pollfd fds[2] = {{fd, short(for_writing ? POLLOUT : POLLIN), 0}, {wake, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, timeout_ms);
        if (n < 0) {
            if (errno == EINTR)
                continue; // a signal: wait again (the time-out restarts, which only lengthens a rare wait)
            return Wait::failed;
        }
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
    std::unique_lock<std::mutex> lock(mutex_);
    if (for_good)
        retired_ = true;
    if (fd_ < 0 || closing_)
        return;
    closing_ = true;
    open_.store(false, std::memory_order_release);
    const char byte = 1;
    while (::write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
    }
    // Woken users leave at once; the wait is as short as their current
    // system call.
    idle_.wait(lock, [this] { return users_ == 0; });
    if (discard_output_)
        ::tcflush(fd_, TCOFLUSH);
    ::close(fd_);
    ::close(wake_read_);
    ::close(wake_write_);
    fd_ = wake_read_ = wake_write_ = -1;
}
