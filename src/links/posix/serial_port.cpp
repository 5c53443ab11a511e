/*
 * Drives a terminal device through termios. open() checks the settings, opens the device
 * non-blocking, configures it and only then hands the descriptor to a WakeableDescriptor, which
 * owns it from there on. The methods that touch the device first take a Use and give up when its
 * fd() is negative, so close() may come from another thread while they wait. read_line() gathers
 * bytes in pending and hands out lines, or whatever is held when time runs out or the link ends;
 * write() works against a deadline derived from the baud rate.
 */
#include "links/serial_port.h"
#include "links/posix/kernel_termios2.h"
#include "text/deadline.h"
#include "links/system_error.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// How often a write that waits for the device tells its progress.
constexpr int progress_interval_ms = 100;

// The rates termios names; any other rate goes through the driver's
// arbitrary-rate interface.
speed_t standard_speed(std::int64_t rate)
{
    struct Entry
    {
        std::int64_t rate;
        speed_t speed;
    };
    static const Entry table[] = {
        {50, B50},         {75, B75},           {110, B110},         {134, B134},
        {150, B150},       {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},     {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},     {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200}, {230400, B230400},
#ifdef B460800
        {460800, B460800}, {500000, B500000},   {576000, B576000},   {921600, B921600},
        {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
        {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
#endif
    };
    for (const Entry &entry : table) {
        if (entry.rate == rate)
            return entry.speed;
    }
    // B0 asks a terminal to hang up and is no working rate, so it can stand for "not in the
    // table". 250000, for example, ends here and sends configure() down its arbitrary-rate path.
    return B0;
}

#ifdef __linux__
constexpr tcflag_t kernel_cbaud = 0010017;
constexpr tcflag_t kernel_bother = 0010000;

// Reads the settings back and replaces nothing but the rate, so what configure() has just set with
// tcsetattr() stays in force.
bool set_arbitrary_speed(int fd, std::int64_t rate, std::string *error)
{
    KernelTermios2 settings{};
    if (::ioctl(fd, get_termios2, &settings) != 0) {
        set_error(error, system_text(errno));
        return false;
    }
    // The output rate sits in the low field and the input rate 16 bits higher. Both are cleared
    // first: the B38400 bits left by configure() would otherwise mix with the marker and select
    // some other rate.
    settings.c_cflag &= ~(kernel_cbaud | (kernel_cbaud << 16));
    settings.c_cflag |= kernel_bother | (kernel_bother << 16);
    settings.c_ispeed = speed_t(rate);
    settings.c_ospeed = speed_t(rate);
    if (::ioctl(fd, set_termios2, &settings) != 0) {
        set_error(error, system_text(errno));
        return false;
    }
    return true;
}
#endif

// Leaves fd open on failure; open() closes it. data_bits must be 5 to 8, since it indexes a table
// below.
bool configure(int fd, const SerialSettings &settings, std::string *error)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        set_error(error, system_text(errno));
        return false;
    }
    ::cfmakeraw(&tio);
    // cfmakeraw() leaves some input flags alone, IXOFF and INPCK among them. The device keeps
    // settings from its previous user, so they are cleared here.
    tio.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | INPCK | ISTRIP | PARMRK | IGNPAR);
    // CLOCAL ignores the carrier line, so a device that never raises it still works; CREAD turns
    // the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | PARODD);
#ifdef CRTSCTS
    tio.c_cflag &= ~tcflag_t(CRTSCTS);
#endif
#ifdef CMSPAR
    tio.c_cflag &= ~tcflag_t(CMSPAR);
#endif
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // 8 data bits give sizes[3], which is CS8.
    tio.c_cflag |= sizes[settings.data_bits - 5];
    if (settings.stop_bits != 1)
        tio.c_cflag |= CSTOPB; // 1.5 as two: POSIX has no one and a half
    switch (settings.parity) {
    case 'E': tio.c_cflag |= PARENB; break;
    case 'O': tio.c_cflag |= PARENB | PARODD; break;
#ifdef CMSPAR
    // With CMSPAR the parity bit is constant, and PARODD chooses between mark (set) and space
    // (clear).
    case 'M': tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 'S': tio.c_cflag |= PARENB | CMSPAR; break;
#endif
    // No parity. Without CMSPAR, 'M' and 'S' would end here too, which is why refusal() turns them
    // down beforehand.
    default: break;
    }
    switch (settings.flow_control) {
    case FlowControl::rts_cts:
#ifdef CRTSCTS
        tio.c_cflag |= CRTSCTS;
#endif
        break;
    case FlowControl::xon_xoff:
        // The driver acts on the two characters below and takes them out of the input, so they
        // cannot arrive as data in this mode.
        tio.c_iflag |= IXON | IXOFF;
        tio.c_cc[VSTART] = 0x11;
        tio.c_cc[VSTOP] = 0x13;
        break;
    case FlowControl::none:
        break;
    }
    // The reads wait in poll(), so the driver never has to.
    tio.c_cc[VMIN] = 0;
    // With both at zero a read returns at once and may give 0 when nothing is there. read_line()
    // takes 0 for a hang-up, so it must read only after wait() has reported the descriptor ready.
    tio.c_cc[VTIME] = 0;

    const speed_t speed = standard_speed(settings.baud_rate);
    const bool arbitrary = speed == B0;
    // An arbitrary rate is set in a second step; until then keep one the
    // driver surely knows.
    ::cfsetispeed(&tio, arbitrary ? B38400 : speed);
    ::cfsetospeed(&tio, arbitrary ? B38400 : speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        set_error(error, system_text(errno));
        return false;
    }
    if (arbitrary) {
#ifdef __linux__
        if (!set_arbitrary_speed(fd, settings.baud_rate, error))
            return false;
#else
        // Without termios2 only the rates in the table can be set; the provisional 38400 is not
        // kept, as open() closes the descriptor.
        set_error(error, system_text(EINVAL));
        return false;
#endif
    }
    return true;
}

// An empty text means the settings can be used. The general objections come first; the checks
// below catch what configure() would otherwise leave out silently on a system lacking the flags.
std::string refusal(const SerialSettings &settings)
{
    std::string refused = refusal_of(settings);
#ifndef CMSPAR
    if (refused.empty() && (settings.parity == 'M' || settings.parity == 'S'))
        refused = "Mark and space parity are not supported on this system";
#endif
#ifndef CRTSCTS
    if (refused.empty() && settings.flow_control == FlowControl::rts_cts)
        refused = "RTS/CTS flow control is not supported on this system";
#endif
    return refused;
}

} // namespace

SerialPort::SerialPort()
{
    // Sends are abandoned on close; the driver must not hold the close
    // until a device that stopped reading has taken them.
    descriptor.set_discard_output_on_release(true);
}

SerialPort::~SerialPort()
{
    close();
}

bool SerialPort::open(const SerialSettings &settings, std::string *error)
{
    if (is_open()) {
        set_error(error, system_text(EBUSY));
        return false;
    }
    const std::string refused = refusal(settings);
    if (!refused.empty()) {
        set_error(error, refused);
        return false;
    }
    // c_str() ends at the first NUL, so a name with one inside would open a different, shorter
    // path.
    if (settings.device.empty() || settings.device.find('\0') != std::string::npos) {
        set_error(error, system_text(ENOENT));
        return false;
    }
    // O_NOCTTY keeps the device from becoming the process's controlling terminal. O_NONBLOCK opens
    // it without waiting for a carrier and lets write() get EAGAIN instead of hanging where
    // close() could not reach it.
    const int fd = ::open(settings.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        set_error(error, system_text(errno));
        return false;
    }
    if (!configure(fd, settings, error)) {
        ::close(fd);
        return false;
    }
    // All this is in place before attach(), because a reader on another thread may start as soon
    // as the port counts as open.
    read_timeout_seconds = settings.timeout_seconds;
    current_baud_rate = settings.baud_rate;
    pending.clear();
    held_since.store(nothing_held_ns);
    // attach() closes fd itself when it fails, for example because close() came during the
    // opening, so there is no ::close() here.
    return descriptor.attach(fd, error);
}

bool SerialPort::is_open() const
{
    return descriptor.is_open();
}

// Changes just the one line and leaves the other as it is. On a device without such lines the call
// still succeeds and the wanted state is remembered.
bool SerialPort::set_line(int line, bool asserted, std::string *error)
{
    WakeableDescriptor::Use use(descriptor);
    if (use.fd() < 0) {
        set_error(error, system_text(EBADF));
        return false;
    }
    int bits = line;
    if (::ioctl(use.fd(), asserted ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
        if (errno != ENOTTY && errno != EINVAL) {
            set_error(error, system_text(errno));
            return false;
        }
        // The device has no modem-control lines; nothing to drive.
        modem_lines_present.store(false);
    }
    (line == TIOCM_RTS ? rts_state : dtr_state).store(asserted);
    return true;
}

bool SerialPort::set_rts(bool asserted, std::string *error)
{
    return set_line(TIOCM_RTS, asserted, error);
}

bool SerialPort::set_dtr(bool asserted, std::string *error)
{
    return set_line(TIOCM_DTR, asserted, error);
}

// Wakes a read_line() or write() waiting on another thread. It is final: attach() refuses
// afterwards, so this object cannot be opened again.
void SerialPort::close()
{
    descriptor.close();
}

// timed_out comes with an empty chunk, but closed and lost may carry the last bytes held, so the
// caller must look at chunk for those too. A time-out of zero or less waits without limit.
SerialPort::ReadResult SerialPort::read_line(std::string *chunk, std::string *error, std::int64_t *last_byte_ns)
{
    chunk->clear();
    // The caller is done with what the last call handed out.
    held_since.store(pending.empty() ? nothing_held_ns : pending.oldest_read_ns());
    WakeableDescriptor::Use use(descriptor);
    if (use.fd() < 0) {
        pending.take_all(chunk, last_byte_ns);
        return ReadResult::closed;
    }
    const bool limited = read_timeout_seconds > 0;
    // Beyond a year a time-out is the same as none, and stays clear of
    // overflowing the clock.
    const auto timeout = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::min(read_timeout_seconds, 365.0 * 24 * 3600)));
    // One deadline for the whole call, not renewed by arriving bytes: with two seconds allowed, a
    // device that trickles without a line feed has its partial line handed out after two seconds.
    const auto deadline = Clock::now() + timeout;
    constexpr size_t read_size = 16384;

    for (;;) {
        // Checked before any wait, because one read may bring several lines; later calls take the
        // rest from pending without touching the device.
        if (pending.take_line(chunk, last_byte_ns))
            return ReadResult::got_bytes;
        if (pass_through.load(std::memory_order_relaxed) && !pending.empty()) {
            pending.take_all(chunk, last_byte_ns);
            return ReadResult::got_bytes;
        }

        const int wait_ms = limited ? milliseconds_until(deadline) : -1;
        if (limited && wait_ms == 0) {
            pending.take_all(chunk, last_byte_ns);
            return chunk->empty() ? ReadResult::timed_out : ReadResult::got_bytes;
        }
        short revents = 0;
        switch (descriptor.wait(use.fd(), false, wait_ms, &revents)) {
        case WakeableDescriptor::Wait::ready:
            break;
        case WakeableDescriptor::Wait::timed_out:
            // The top of the loop decides whether the deadline has really passed.
            continue;
        case WakeableDescriptor::Wait::closed:
            pending.take_all(chunk, last_byte_ns);
            return ReadResult::closed;
        case WakeableDescriptor::Wait::failed:
            pending.take_all(chunk, last_byte_ns);
            set_error(error, system_text(revents & POLLNVAL ? EBADF : EIO));
            return ReadResult::lost;
        }

        // Marked before the read, so that whoever sees nothing held knows
        // any byte still to come is read after that.
        if (held_since.load(std::memory_order_relaxed) == nothing_held_ns)
            held_since.store(steady_clock_ns());
        size_t room = 0;
        // Reads straight into pending's own space, so commit() must follow with the count even
        // when the read brought nothing.
        char *space = pending.reserve(read_size, &room);
        const ssize_t n = ::read(use.fd(), space, room);
        // Saved at once, since the calls that follow may change errno.
        const int read_error = errno;
        // The time its bytes came, before any wait for a line feed or the
        // time-out that follows.
        const std::int64_t read_ns = steady_clock_ns();
        read_call_count.fetch_add(1, std::memory_order_relaxed);
        // A failed read gives -1, which would turn into a huge size without the max.
        pending.commit(size_t(std::max<ssize_t>(n, 0)), read_ns);
        if (n > 0)
            continue;
        // The read brought nothing, so the mark set above is taken back, unless older bytes are
        // still held.
        if (pending.empty())
            held_since.store(nothing_held_ns);
        if (n < 0 && (read_error == EAGAIN || read_error == EWOULDBLOCK || read_error == EINTR))
            continue;
        // End of file on a terminal means it hung up.
        pending.take_all(chunk, last_byte_ns);
        // A read of 0 sets no errno, hence EIO.
        set_error(error, system_text(n == 0 ? EIO : read_error));
        return ReadResult::lost;
    }
}

// progress gets the running total and may get the same number repeatedly while the device stalls.
// On failure part of the data may already have gone out.
bool SerialPort::write(std::string_view data, std::string *error, const std::function<void(std::int64_t)> &progress)
{
    WakeableDescriptor::Use use(descriptor);
    if (use.fd() < 0) {
        set_error(error, system_text(EBADF));
        return false;
    }
    // Ten to twelve bits per byte on the wire; allow twelve and a second more.
    const double wire_seconds = double(data.size()) * 12.0 / double(current_baud_rate) + 1.0;
    // Fixed for the whole write: 1200 bytes at 9600 baud get 1200 * 12 / 9600 + 1 = 2.5 seconds.
    // The cap of a year keeps the conversion within the clock's range.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::min(wire_seconds, 365.0 * 24 * 3600)));
    std::int64_t written = 0;
    while (size_t(written) < data.size()) {
        const ssize_t n = ::write(use.fd(), data.data() + written, data.size() - size_t(written));
        if (n > 0) {
            written += n;
            if (progress)
                progress(written);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 is treated like EAGAIN and goes on to the wait.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            set_error(error, system_text(errno));
            return false;
        }
        const int wait_ms = milliseconds_until(deadline);
        const auto waited = wait_ms == 0 ? WakeableDescriptor::Wait::timed_out
                                         : descriptor.wait(use.fd(), true, std::min(wait_ms, progress_interval_ms));
        if (waited == WakeableDescriptor::Wait::ready)
            continue;
        // Tells the end of a slice from the end of the deadline. With 250 ms left the wait lasts
        // 100 and the loop goes on; with 80 left it lasts the full 80 and the time-out is final.
        if (waited == WakeableDescriptor::Wait::timed_out && wait_ms > progress_interval_ms) {
            // The device takes nothing for now; say how far the write got.
            if (progress)
                progress(written);
            continue;
        }
        const std::string reason = waited == WakeableDescriptor::Wait::timed_out
                                       ? std::string("The device did not take the bytes in time")
                                       : system_text(waited == WakeableDescriptor::Wait::closed ? EBADF : EIO);
        set_error(error, reason + " (" + std::to_string(written) + " of " + std::to_string(data.size())
                             + " bytes written)");
        return false;
    }
    return true;
}

// The break lasts until a second call with false; the caller does the timing.
bool SerialPort::set_break(bool on, std::string *error)
{
    WakeableDescriptor::Use use(descriptor);
    if (use.fd() < 0) {
        set_error(error, system_text(EBADF));
        return false;
    }
    // Start and end apart, rather than tcsendbreak, whose length is the
    // system's (a quarter to half a second on Linux) and not the caller's.
    if (::ioctl(use.fd(), on ? TIOCSBRK : TIOCCBRK) != 0) {
        set_error(error, system_text(errno));
        return false;
    }
    return true;
}

// Success alone does not mean the lines are valid: a device without them gives true with present
// false.
bool SerialPort::read_modem_lines(ModemLines *lines, std::string *error)
{
    *lines = ModemLines{};
    WakeableDescriptor::Use use(descriptor);
    if (use.fd() < 0) {
        set_error(error, system_text(EBADF));
        return false;
    }
    int bits = 0;
    if (::ioctl(use.fd(), TIOCMGET, &bits) != 0) {
        if (errno != ENOTTY && errno != EINVAL) {
            set_error(error, system_text(errno));
            return false;
        }
        // No modem-control lines on this device; nothing to read.
        modem_lines_present.store(false);
        return true;
    }
    lines->present = true;
    lines->cts = bits & TIOCM_CTS;
    lines->dsr = bits & TIOCM_DSR;
    lines->dcd = bits & TIOCM_CAR;
    lines->ri = bits & TIOCM_RNG;
    return true;
}
