#include "links/serial_port.h"
#include "text/deadline.h"
#include "links/system_error.h"
#include "links/win32/wide_text.h"

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(double seconds)
{
    // Beyond a year a time-out is the same as none, and stays clear of
    // overflowing the clock.
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(std::min(seconds, 365.0 * 24 * 3600)));
}

void release_port(std::uintptr_t value)
{
    const HANDLE port = reinterpret_cast<HANDLE>(value);
    // Sends are abandoned on close; the driver must not hold the close
    // until a device that stopped reading has taken them.
    ::PurgeComm(port, PURGE_TXABORT | PURGE_TXCLEAR);
    ::CloseHandle(port);
}

// "COM5" as users know it; the system opens it as \\.\COM5, which also
// reaches COM10 and above.
std::wstring device_path(const std::string &device)
{
    const std::wstring name = wide_from_utf8(device);
    if (name.rfind(L"\\\\", 0) == 0)
        return name;
    return L"\\\\.\\" + name;
}

bool configure(HANDLE port, const SerialSettings &settings, std::string *error)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(port, &dcb)) {
        set_error(error, system_text(::GetLastError()));
        return false;
    }
    // Any rate the driver takes goes here as a number.
    dcb.BaudRate = DWORD(settings.baud_rate);
    dcb.ByteSize = BYTE(settings.data_bits);
    switch (settings.parity) {
    case 'E': dcb.Parity = EVENPARITY; break;
    case 'O': dcb.Parity = ODDPARITY; break;
    case 'M': dcb.Parity = MARKPARITY; break;
    case 'S': dcb.Parity = SPACEPARITY; break;
    default: dcb.Parity = NOPARITY; break;
    }
    dcb.fParity = settings.parity != 'N';
    dcb.StopBits = settings.stop_bits == 1 ? ONESTOPBIT : settings.stop_bits == 1.5 ? ONE5STOPBITS : TWOSTOPBITS;
    dcb.fBinary = TRUE;
    // Raw bytes: only the flow control chosen, no replaced or dropped
    // bytes, and a line error must not stop every later read and write.
    const bool rts_cts = settings.flow_control == FlowControl::rts_cts;
    const bool xon_xoff = settings.flow_control == FlowControl::xon_xoff;
    dcb.fOutxCtsFlow = rts_cts;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = xon_xoff;
    dcb.fInX = xon_xoff;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    // The lines are driven by set_rts and set_dtr alone, but for RTS under
    // RTS/CTS flow control, which is the driver's.
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = rts_cts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
    if (!::SetCommState(port, &dcb)) {
        set_error(error, system_text(::GetLastError()));
        return false;
    }
    // A read waits for its first byte, then returns once the line has been
    // quiet for a millisecond or the buffer is full; read_line's own
    // deadline cancels it. (The documented "return at the first byte" mode,
    // both read values MAXDWORD, is not kept by every driver: Wine's never
    // returns while fewer bytes wait than asked for.) Writes have no limit
    // of the driver's; write's own deadline bounds them.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 1;
    if (!::SetCommTimeouts(port, &timeouts)) {
        set_error(error, system_text(::GetLastError()));
        return false;
    }
    ::PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return true;
}

} // namespace

SerialPort::SerialPort() = default;

SerialPort::~SerialPort()
{
    close();
}

bool SerialPort::open(const SerialSettings &settings, std::string *error)
{
    if (is_open()) {
        set_error(error, system_text(ERROR_BUSY));
        return false;
    }
    const std::string refused = refusal_of(settings);
    if (!refused.empty()) {
        set_error(error, refused);
        return false;
    }
    if (settings.device.empty() || settings.device.find('\0') != std::string::npos) {
        set_error(error, system_text(ERROR_FILE_NOT_FOUND));
        return false;
    }
    const HANDLE port = ::CreateFileW(device_path(settings.device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        set_error(error, system_text(::GetLastError()));
        return false;
    }
    if (!configure(port, settings, error)) {
        ::CloseHandle(port);
        return false;
    }
    read_timeout_seconds = settings.timeout_seconds;
    current_baud_rate = settings.baud_rate;
    rts_driven_by_driver = settings.flow_control == FlowControl::rts_cts;
    pending.clear();
    held_since.store(nothing_held_ns);
    return handle.attach(reinterpret_cast<std::uintptr_t>(port), release_port, error);
}

bool SerialPort::is_open() const
{
    return handle.is_open();
}

bool SerialPort::set_line(bool rts, bool asserted, std::string *error)
{
    WakeableHandle::Use use(handle);
    if (!use.valid()) {
        set_error(error, system_text(ERROR_INVALID_HANDLE));
        return false;
    }
    const DWORD function = rts ? (asserted ? SETRTS : CLRRTS) : (asserted ? SETDTR : CLRDTR);
    // Under RTS/CTS the driver refuses to have RTS driven by hand.
    if (rts && rts_driven_by_driver) {
        rts_state.store(asserted);
        return true;
    }
    if (!::EscapeCommFunction(use.file(), function)) {
        const DWORD failure = ::GetLastError();
        // The device has no modem-control lines; nothing to drive.
        if (failure != ERROR_NOT_SUPPORTED && failure != ERROR_INVALID_FUNCTION) {
            set_error(error, system_text(failure));
            return false;
        }
        modem_lines_present.store(false);
    }
    (rts ? rts_state : dtr_state).store(asserted);
    return true;
}

bool SerialPort::set_rts(bool asserted, std::string *error)
{
    return set_line(true, asserted, error);
}

bool SerialPort::set_dtr(bool asserted, std::string *error)
{
    return set_line(false, asserted, error);
}

void SerialPort::close()
{
    handle.close();
}

SerialPort::ReadResult SerialPort::read_line(std::string *chunk, std::string *error, std::int64_t *last_byte_ns)
{
    chunk->clear();
    // The caller is done with what the last call handed out.
    held_since.store(pending.empty() ? nothing_held_ns : pending.oldest_read_ns());
    WakeableHandle::Use use(handle);
    if (!use.valid()) {
        pending.take_all(chunk, last_byte_ns);
        return ReadResult::closed;
    }
    const bool limited = read_timeout_seconds > 0;
    const auto deadline = deadline_after(read_timeout_seconds);
    constexpr size_t read_size = 16384;
    const OperationEvent event;

    for (;;) {
        if (pending.take_line(chunk, last_byte_ns))
            return ReadResult::got_bytes;
        if (pass_through.load(std::memory_order_relaxed) && !pending.empty()) {
            pending.take_all(chunk, last_byte_ns);
            return ReadResult::got_bytes;
        }

        const DWORD wait = limited ? DWORD(milliseconds_until(deadline)) : INFINITE;
        if (limited && wait == 0) {
            pending.take_all(chunk, last_byte_ns);
            return chunk->empty() ? ReadResult::timed_out : ReadResult::got_bytes;
        }
        size_t room = 0;
        char *space = pending.reserve(read_size, &room);
        OVERLAPPED operation{};
        operation.hEvent = event.get();
        DWORD transferred = 0;
        DWORD failure = 0;
        WakeableHandle::Wait outcome = WakeableHandle::Wait::failed;
        if (::ReadFile(use.file(), space, DWORD(room), nullptr, &operation) || ::GetLastError() == ERROR_IO_PENDING)
            outcome = handle.finish(use, &operation, wait, &transferred, &failure);
        else
            failure = ::GetLastError();
        // Marked before the bytes are stamped, so that whoever saw nothing
        // held has seen a time before their stamp. The stamp is the time
        // they came, before any wait for a line feed or the time-out.
        if (transferred > 0 && held_since.load(std::memory_order_relaxed) == nothing_held_ns)
            held_since.store(steady_clock_ns());
        const std::int64_t read_ns = steady_clock_ns();
        read_call_count.fetch_add(1, std::memory_order_relaxed);
        pending.commit(transferred, read_ns);
        switch (outcome) {
        case WakeableHandle::Wait::done:
        case WakeableHandle::Wait::timed_out:
            continue; // a read that came back empty, or the deadline: the loop tells which
        case WakeableHandle::Wait::closed:
            pending.take_all(chunk, last_byte_ns);
            return ReadResult::closed;
        case WakeableHandle::Wait::failed:
            pending.take_all(chunk, last_byte_ns);
            set_error(error, system_text(failure));
            return ReadResult::lost;
        }
    }
}

bool SerialPort::write(std::string_view data, std::string *error, const std::function<void(std::int64_t)> &progress)
{
    WakeableHandle::Use use(handle);
    if (!use.valid()) {
        set_error(error, system_text(ERROR_INVALID_HANDLE));
        return false;
    }
    // Ten to twelve bits per byte on the wire; allow twelve and a second more.
    const auto deadline = deadline_after(double(data.size()) * 12.0 / double(current_baud_rate) + 1.0);
    // Pieces of about a tenth of a second on the wire, so that progress is
    // told as the device takes them.
    const size_t piece = size_t(std::clamp<std::int64_t>(current_baud_rate / 100, 64, max_chunk_bytes));
    const OperationEvent event;
    size_t written = 0;
    while (written < data.size()) {
        OVERLAPPED operation{};
        operation.hEvent = event.get();
        DWORD transferred = 0;
        DWORD failure = 0;
        WakeableHandle::Wait outcome = WakeableHandle::Wait::failed;
        const DWORD count = DWORD(std::min(piece, data.size() - written));
        if (::WriteFile(use.file(), data.data() + written, count, nullptr, &operation)
            || ::GetLastError() == ERROR_IO_PENDING)
            outcome = handle.finish(use, &operation, std::max<DWORD>(DWORD(milliseconds_until(deadline)), 1), &transferred, &failure);
        else
            failure = ::GetLastError();
        written += transferred;
        if (transferred > 0 && progress)
            progress(std::int64_t(written));
        if (outcome == WakeableHandle::Wait::done && milliseconds_until(deadline) > 0)
            continue;
        if (outcome == WakeableHandle::Wait::done && written == data.size())
            break;
        const std::string reason = outcome == WakeableHandle::Wait::timed_out || outcome == WakeableHandle::Wait::done
                                       ? std::string("The device did not take the bytes in time")
                                   : outcome == WakeableHandle::Wait::closed ? system_text(ERROR_OPERATION_ABORTED)
                                                                             : system_text(failure);
        set_error(error, reason + " (" + std::to_string(written) + " of " + std::to_string(data.size())
                             + " bytes written)");
        return false;
    }
    return true;
}

bool SerialPort::set_break(bool on, std::string *error)
{
    WakeableHandle::Use use(handle);
    if (!use.valid()) {
        set_error(error, system_text(ERROR_INVALID_HANDLE));
        return false;
    }
    if (!(on ? ::SetCommBreak(use.file()) : ::ClearCommBreak(use.file()))) {
        set_error(error, system_text(::GetLastError()));
        return false;
    }
    return true;
}

bool SerialPort::read_modem_lines(ModemLines *lines, std::string *error)
{
    *lines = ModemLines{};
    WakeableHandle::Use use(handle);
    if (!use.valid()) {
        set_error(error, system_text(ERROR_INVALID_HANDLE));
        return false;
    }
    DWORD status = 0;
    if (!::GetCommModemStatus(use.file(), &status)) {
        const DWORD failure = ::GetLastError();
        // No modem-control lines on this device; nothing to read.
        if (failure != ERROR_NOT_SUPPORTED && failure != ERROR_INVALID_FUNCTION) {
            set_error(error, system_text(failure));
            return false;
        }
        modem_lines_present.store(false);
        return true;
    }
    lines->present = true;
    lines->cts = status & MS_CTS_ON;
    lines->dsr = status & MS_DSR_ON;
    lines->dcd = status & MS_RLSD_ON;
    lines->ri = status & MS_RING_ON;
    return true;
}
