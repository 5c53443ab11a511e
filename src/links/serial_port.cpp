/*
 * Opens a terminal device in raw mode, hands its input out line by line and writes with a limit on
 * the waiting. open checks the settings, opens and configures the device, and only then gives it
 * to descriptor_, whose Use is held by set_line, read_line and write while they run. read_line
 * collects bytes in pending_, where pending_start_ marks the first byte not yet handed out; what
 * follows a line feed stays for the next call. write alternates between write calls and short
 * waits under one deadline for all the data. close() ends the waits of both, and a port once
 * closed does not open again.
 */
#include "links/serial_port.h"
#include "links/kernel_termios2.h"
#include "links/system_error.h"

#include <QSerialPortInfo>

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
speed_t standard_speed(qint64 rate)
{
    struct Entry
    {
        qint64 rate;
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
    // B0 doubles as "not in the table". configure cannot confuse it with a requested rate of 0,
    // because refusal() has already turned that away.
    return B0;
}

#ifdef __linux__
constexpr tcflag_t kernel_cbaud = 0010017;
constexpr tcflag_t kernel_bother = 0010000;

// Must run after tcsetattr: it reads the settings back from the driver and changes only the speed,
// so that the framing set there is kept. The casts to speed_t lose nothing, since refusal() limits
// the rate to 32 bits.
bool set_arbitrary_speed(int fd, qint64 rate, QString *error)
{
    KernelTermios2 settings{};
    if (::ioctl(fd, get_termios2, &settings) != 0) {
        set_error(error, system_text(errno));
        return false;
    }
    // Each mask is applied twice, the second time 16 bits higher, where Linux keeps the input
    // speed, so that both directions take their rate from the two number fields below.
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

bool configure(int fd, const SerialSettings &settings, QString *error)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        set_error(error, system_text(errno));
        return false;
    }
    ::cfmakeraw(&tio);
    // cfmakeraw does not clear all of these. Software flow control has to be off for the XON and
    // XOFF bytes to pass as plain data, and without INPCK a byte with wrong parity is delivered
    // like any other.
    tio.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | INPCK | ISTRIP | PARMRK | IGNPAR);
    // CLOCAL ignores the carrier line, so a cable that does not wire it still works; CREAD turns
    // the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    // tcgetattr brought in whatever the last user of the device had set, so the old framing bits
    // must go before new ones are added.
    tio.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | PARODD);
#ifdef CRTSCTS
    tio.c_cflag &= ~tcflag_t(CRTSCTS);
#endif
#ifdef CMSPAR
    tio.c_cflag &= ~tcflag_t(CMSPAR);
#endif
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // Relies on refusal() having limited data_bits to 5 to 8; there is no check here. 8 gives
    // index 3, CS8.
    tio.c_cflag |= sizes[settings.data_bits - 5];
    if (settings.stop_bits != 1)
        tio.c_cflag |= CSTOPB; // 1.5 as two: POSIX has no one and a half
    // 'N' takes the default branch, as PARENB is already cleared. With CMSPAR, PARODD no longer
    // picks odd over even but mark over space.
    switch (settings.parity) {
    case 'E': tio.c_cflag |= PARENB; break;
    case 'O': tio.c_cflag |= PARENB | PARODD; break;
#ifdef CMSPAR
    case 'M': tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 'S': tio.c_cflag |= PARENB | CMSPAR; break;
#endif
    default: break;
    }
    // The reads wait in poll(), so the driver never has to.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;

    const speed_t speed = standard_speed(settings.baud_rate);
    // 115200 is in the table and is set directly; 250000 is not, so the port is first set to 38400
    // with the right framing and then moved to 250000.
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
        set_error(error, system_text(EINVAL));
        return false;
#endif
    }
    return true;
}

QString refusal(const SerialSettings &settings)
{
    // An empty result means accepted. The later code leans on these limits: write divides by the
    // baud rate, and configure uses data_bits as an index.
    if (settings.baud_rate <= 0 || settings.baud_rate > 0xFFFFFFFFLL)
        return QStringLiteral("Invalid baud rate: %1").arg(settings.baud_rate);
    if (settings.data_bits < 5 || settings.data_bits > 8)
        return QStringLiteral("Invalid number of data bits: %1").arg(settings.data_bits);
    if (settings.stop_bits != 1 && settings.stop_bits != 1.5 && settings.stop_bits != 2)
        return QStringLiteral("Invalid number of stop bits: %1").arg(settings.stop_bits);
    if (!QByteArray("NEOMS").contains(settings.parity) || settings.parity == '\0')
        return QStringLiteral("Invalid parity: %1").arg(QLatin1Char(settings.parity));
#ifndef CMSPAR
    if (settings.parity == 'M' || settings.parity == 'S')
        return QStringLiteral("Mark and space parity are not supported on this system");
#endif
    // NaN would slip through the comparison alone, hence isfinite. Zero is accepted and means no
    // limit in read_line.
    if (!std::isfinite(settings.timeout_seconds) || settings.timeout_seconds < 0)
        return QStringLiteral("Invalid time-out: %1").arg(settings.timeout_seconds);
    return {};
}

// Milliseconds left until deadline for poll(), rounded up so that a wait
// never ends early and spins on a remainder below one millisecond.
int poll_ms(Clock::time_point deadline)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    // With 0.4 ms left, adding 999 µs gives 1.399 ms, cut to 1; exactly 2 ms becomes 2.999 and
    // stays 2.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left + std::chrono::microseconds(999));
    // Capped at one hour to fit an int. A longer wait simply times out early, and read_line goes
    // round its loop with the deadline still ahead.
    return int(std::min<std::chrono::milliseconds::rep>(ms.count(), 1000 * 60 * 60));
}

} // namespace

SerialPort::SerialPort()
{
    // Sends are abandoned on close; the driver must not hold the close
    // until a device that stopped reading has taken them.
    descriptor_.set_discard_output_on_release(true);
}

SerialPort::~SerialPort()
{
    close();
}

bool SerialPort::open(const SerialSettings &settings, QString *error)
{
    if (is_open()) {
        set_error(error, system_text(EBUSY));
        return false;
    }
    const QString refused = refusal(settings);
    if (!refused.isEmpty()) {
        set_error(error, refused);
        return false;
    }
    if (settings.device.isEmpty()) {
        set_error(error, system_text(ENOENT));
        return false;
    }
    const QByteArray path = settings.device.toLocal8Bit();
    // O_NOCTTY keeps the port from becoming the program's controlling terminal. O_NONBLOCK keeps
    // open from waiting for a carrier, and read_line and write count on it to get EAGAIN instead
    // of blocking.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        set_error(error, system_text(errno));
        return false;
    }
    // Until attach the descriptor belongs to this function, so a failure here closes it by hand;
    // attach closes it itself when it fails.
    if (!configure(fd, settings, error)) {
        ::close(fd);
        return false;
    }
    // Set before attach, because from then on other calls can enter the descriptor and use these
    // values.
    timeout_seconds_ = settings.timeout_seconds;
    baud_rate_ = settings.baud_rate;
    pending_.clear();
    pending_start_ = 0;
    return descriptor_.attach(fd, error);
}

bool SerialPort::is_open() const
{
    return descriptor_.is_open();
}

bool SerialPort::set_line(int line, bool asserted, QString *error)
{
    WakeableDescriptor::Use use(descriptor_);
    if (use.fd() < 0) {
        set_error(error, system_text(EBADF));
        return false;
    }
    // TIOCMBIS and TIOCMBIC touch only the bits given, so the other line keeps its state.
    int bits = line;
    if (::ioctl(use.fd(), asserted ? TIOCMBIS : TIOCMBIC, &bits) != 0 && errno != ENOTTY && errno != EINVAL) {
        set_error(error, system_text(errno));
        return false;
    }
    // ENOTTY or EINVAL: the device has no modem-control lines; nothing to drive.
    (line == TIOCM_RTS ? rts_ : dtr_).store(asserted);
    return true;
}

bool SerialPort::set_rts(bool asserted, QString *error)
{
    return set_line(TIOCM_RTS, asserted, error);
}

bool SerialPort::set_dtr(bool asserted, QString *error)
{
    return set_line(TIOCM_DTR, asserted, error);
}

void SerialPort::close()
{
    descriptor_.close();
}

SerialPort::ReadResult SerialPort::read_line(QByteArray *chunk, QString *error)
{
    chunk->clear();
    // Moves the start mark instead of erasing, so that many short lines from one read do not each
    // shift the buffer. From "ab\ncd\nef" two calls hand out "ab\n" and "cd\n", leaving the mark
    // at 6; "ef" waits for its line feed.
    const auto hand_out = [this, chunk](size_t end) {
        *chunk = QByteArray(pending_.data() + pending_start_, int(end - pending_start_));
        pending_start_ = end;
        if (pending_start_ == pending_.size()) {
            pending_.clear();
            pending_start_ = 0;
        }
    };
    const auto take_all = [&hand_out, this] { hand_out(pending_.size()); };

    WakeableDescriptor::Use use(descriptor_);
    if (use.fd() < 0) {
        take_all();
        return ReadResult::closed;
    }
    const bool limited = timeout_seconds_ > 0;
    // Beyond a year a time-out is the same as none, and stays clear of
    // overflowing the clock.
    const auto timeout = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::min(timeout_seconds_, 365.0 * 24 * 3600)));
    const auto deadline = Clock::now() + timeout;
    constexpr size_t read_size = 16384;
    // Everything before scanned is known to hold no line feed, so a long line arriving in small
    // pieces is not searched again from its start after each read.
    size_t scanned = pending_start_;

    for (;;) {
        if (scanned < pending_.size()) {
            const void *feed = std::memchr(pending_.data() + scanned, '\n', pending_.size() - scanned);
            if (feed) {
                const size_t end = size_t(static_cast<const char *>(feed) - pending_.data()) + 1;
                hand_out(std::min(end, pending_start_ + size_t(max_chunk_bytes)));
                return ReadResult::got_bytes;
            }
        }
        scanned = pending_.size();
        // Besides limiting the chunk, this guarantees that room below is at least 1. A read of
        // zero bytes would return 0 and be taken for a hang-up.
        if (pending_.size() - pending_start_ >= size_t(max_chunk_bytes)) {
            hand_out(pending_start_ + size_t(max_chunk_bytes));
            return ReadResult::got_bytes;
        }

        const int wait_ms = limited ? poll_ms(deadline) : -1;
        // An unfinished line is handed out when the time runs out, so got_bytes does not promise a
        // line feed at the end; timed_out means that nothing at all was there.
        if (limited && wait_ms == 0) {
            take_all();
            return chunk->isEmpty() ? ReadResult::timed_out : ReadResult::got_bytes;
        }
        short revents = 0;
        switch (descriptor_.wait(use.fd(), false, wait_ms, &revents)) {
        case WakeableDescriptor::Wait::ready:
            break;
        case WakeableDescriptor::Wait::timed_out:
            continue;
        case WakeableDescriptor::Wait::closed:
            take_all();
            return ReadResult::closed;
        case WakeableDescriptor::Wait::failed:
            take_all();
            set_error(error, system_text(revents & POLLNVAL ? EBADF : EIO));
            return ReadResult::lost;
        }

        // Drop what was handed out already, so the buffer only ever holds
        // one unfinished line plus one read.
        if (pending_start_ > 0) {
            pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(pending_start_));
            // Keeps scanned on the same byte after the shift: with "ef" left from the example
            // above, 8 becomes 2.
            scanned -= pending_start_;
            pending_start_ = 0;
        }
        const size_t old_size = pending_.size();
        // Never more than one chunk's worth unhanded, even at a close.
        const size_t room = std::min(read_size, size_t(max_chunk_bytes) - old_size);
        // With 60000 bytes unhanded, room is 5536 rather than 16384. The buffer grows by room
        // first, and is cut back to what read really delivered, or to its old size on an error.
        pending_.resize(old_size + room);
        const ssize_t n = ::read(use.fd(), pending_.data() + old_size, room);
        // Saved at once, because the calls that follow may change errno.
        const int read_error = errno;
        read_calls_.fetch_add(1, std::memory_order_relaxed);
        pending_.resize(old_size + size_t(std::max<ssize_t>(n, 0)));
        if (n > 0)
            continue;
        if (n < 0 && (read_error == EAGAIN || read_error == EWOULDBLOCK || read_error == EINTR))
            continue;
        // End of file on a terminal means it hung up.
        take_all();
        set_error(error, system_text(n == 0 ? EIO : read_error));
        return ReadResult::lost;
    }
}

bool SerialPort::write(const QByteArray &data, QString *error, const std::function<void(qint64)> &progress)
{
    WakeableDescriptor::Use use(descriptor_);
    if (use.fd() < 0) {
        set_error(error, system_text(EBADF));
        return false;
    }
    // Ten to twelve bits per byte on the wire; allow twelve and a second more.
    const double wire_seconds = double(data.size()) * 12.0 / double(baud_rate_) + 1.0;
    // 960 bytes at 9600 baud get 960 * 12 / 9600 + 1 = 2.2 seconds. The deadline covers the whole
    // write and does not move when the device takes a piece.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::min(wire_seconds, 365.0 * 24 * 3600)));
    qint64 written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(use.fd(), data.constData() + written, size_t(data.size() - written));
        if (n > 0) {
            written += n;
            if (progress)
                progress(written);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            set_error(error, system_text(errno));
            return false;
        }
        const int wait_ms = poll_ms(deadline);
        const auto waited = wait_ms == 0 ? WakeableDescriptor::Wait::timed_out
                                         : descriptor_.wait(use.fd(), true, std::min(wait_ms, progress_interval_ms));
        if (waited == WakeableDescriptor::Wait::ready)
            continue;
        // Only a step that ended well before the deadline goes on. With 250 ms left the loop waits
        // 100, then 100 again, then about 50, and after that last one the write gives up.
        if (waited == WakeableDescriptor::Wait::timed_out && wait_ms > progress_interval_ms) {
            // The device takes nothing for now; say how far the write got.
            if (progress)
                progress(written);
            continue;
        }
        const QString reason = waited == WakeableDescriptor::Wait::timed_out
                                   ? QStringLiteral("The device did not take the bytes in time")
                                   : system_text(waited == WakeableDescriptor::Wait::closed ? EBADF : EIO);
        // The count tells the caller how much of the data is already out, as in "(512 of 2048
        // bytes written)".
        set_error(error, QStringLiteral("%1 (%2 of %3 bytes written)").arg(reason).arg(written).arg(data.size()));
        return false;
    }
    return true;
}

QStringList SerialPort::available_ports()
{
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
#ifdef Q_OS_WIN
        // A port name such as COM3 here, and below a full path such as /dev/ttyUSB0, the form that
        // open passes to the system.
        names << info.portName();
#else
        names << info.systemLocation();
#endif
    }
    return names;
}
