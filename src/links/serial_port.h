#pragma once

#include "text/deadline.h"
#include "links/line_buffer.h"
#include "links/modem_lines.h"
#include "links/serial_settings.h"

#ifdef _WIN32
#include "links/win32/wakeable_handle.h"
#else
#include "links/posix/wakeable_descriptor.h"
#endif

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// A serial port: termios on POSIX, a communications resource on Windows.
// write, set_rts, set_dtr and close may be called on one thread while
// read_line pends on another; close ends that read at once. Texts are UTF-8.
class SerialPort
{
public:
    enum class ReadResult {
        got_bytes, // a line, a piece of max_chunk_bytes, or what arrived before the time-out
        timed_out, // nothing arrived within the time-out
        closed,    // close() ended the read
        lost,      // the device is gone (hang-up or a failing read)
    };

    // A line longer than this is handed out in pieces of this size: a device
    // that never sends a line feed must still be shown, and must not make
    // one chunk grow without bound.
    static constexpr int max_chunk_bytes = 64 * 1024;

    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    bool open(const SerialSettings &settings, std::string *error);
    bool is_open() const;
    bool set_rts(bool asserted, std::string *error = nullptr);
    bool set_dtr(bool asserted, std::string *error = nullptr);
    void close();

    // Reads until a line feed, max_chunk_bytes or the time-out. *chunk gets
    // the bytes up to and including the first line feed, or everything that
    // came before the time-out; bytes after the line feed stay for the next
    // read. On closed or lost, *chunk still gets any bytes read before.
    // *last_byte_ns, if given, gets the steady-clock time (steady_clock_ns)
    // of the system read that returned the chunk's last byte: when it came,
    // not when the time-out or a line feed let it go.
    ReadResult read_line(std::string *chunk, std::string *error, std::int64_t *last_byte_ns = nullptr);

    // Any thread: a steady-clock time such that every byte read from the
    // system before it has been handed out by read_line and passed on by
    // its caller (who is taken to be done with a chunk once it reads
    // again); nothing_held_ns while no byte is held or being read, when all
    // that came before now has been passed on.
    std::int64_t held_since_ns() const { return held_since.load(); }

    // Writes all bytes; waits at most as long as they need on the wire plus
    // a second, so a device that never reads cannot hold the caller, and
    // close() ends the wait at once. progress, if given, gets the count of
    // bytes written so far after each piece the device took.
    bool write(std::string_view data, std::string *error,
               const std::function<void(std::int64_t written)> &progress = {});

    // The line states last asked for; devices without modem-control lines
    // (pseudo-terminals) keep them here only.
    bool rts_asserted() const { return rts_state.load(); }
    bool dtr_asserted() const { return dtr_state.load(); }
    // False once driving a line failed because the device has none (the
    // open drives both, so this is known as soon as the port is open).
    bool has_modem_lines() const { return modem_lines_present.load(); }

    // Starts (on) or ends (off) a break: the line held at zero bits. May be
    // called while a read pends on another thread.
    bool set_break(bool on, std::string *error = nullptr);
    // The device's CTS, DSR, DCD and RI. A device without modem-control
    // lines is no failure: *lines then says they are not present.
    bool read_modem_lines(ModemLines *lines, std::string *error = nullptr);

    // Any thread: while set, read_line hands out whatever has come at once,
    // line feed or not: a file transfer's protocol waits for each answer,
    // which a wait for the time-out would hold back.
    void set_pass_through(bool on) { pass_through.store(on); }

    // System read calls made by read_line so far.
    std::uint64_t read_calls() const { return read_call_count.load(std::memory_order_relaxed); }

private:
#ifdef _WIN32
    bool set_line(bool rts, bool asserted, std::string *error);
    WakeableHandle handle;
    // Set by open, before any other thread uses the port.
    bool rts_driven_by_driver = false;
#else
    bool set_line(int line, bool asserted, std::string *error);
    WakeableDescriptor descriptor;
#endif
    double read_timeout_seconds = 0.1;
    std::int64_t current_baud_rate = 115200;
    std::atomic<bool> rts_state{false};
    std::atomic<bool> dtr_state{false};
    std::atomic<bool> modem_lines_present{true};
    std::atomic<std::uint64_t> read_call_count{0};
    std::atomic<bool> pass_through{false};
    // Written by the reading thread only.
    std::atomic<std::int64_t> held_since{nothing_held_ns};
    // Only the reading thread touches it.
    LineBuffer pending{max_chunk_bytes};
};
