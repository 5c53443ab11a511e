// The Win32 serial-port and socket facilities, run under Wine by
// run_under_wine.py: COM5 is a pseudo-terminal whose other side the test
// plays through a loopback connection ("--device PORT"), COM6 the same but
// hung up when that connection closes, COM7 one that nobody reads.

#include "links/serial_line_control.h"
#include "links/serial_port.h"
#include "links/tcp_socket.h"

#include "test_runner.h"
#include "windows_peers.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <thread>
#include <tuple>
#include <utility>

namespace {

// Loopback ports that main takes from the command line; zero means not given, and main runs no
// case while one of the four is zero. Most cases read them when they run, but tcp_cases copies
// blackhole_port into its failure table while registering, so the arguments have to be parsed
// before the cases are added.
std::uint16_t device_bridge = 0;
std::uint16_t hanging_up_bridge = 0;
std::uint16_t blackhole_port = 0;
std::uint16_t terminal_settings_port = 0;

// Far beyond what any case needs: a call still pending then never ends.
constexpr auto give_up = std::chrono::seconds(20);

// Sets just the device and the time-out and leaves the other fields as SerialSettings has them; a
// case that cares about rate or frame sets those itself. With 0.2 a read hands over an unfinished
// line after a fifth of a second, while 0 makes a read wait without limit.
SerialSettings settings_for(const std::string &device, double timeout = 0.2)
{
    SerialSettings settings;
    settings.device = device;
    settings.timeout_seconds = timeout;
    return settings;
}

// The device's side of COM5 (or COM6), connected before the port opens.
PeerSocket device_peer(std::uint16_t bridge = device_bridge)
{
    PeerSocket peer;
    CHECK(peer.connect_to(bridge));
    // The relay first drops what the last case left in the terminal, then
    // says it serves this connection with one byte of its own.
    CHECK_EQUAL(peer.receive_bytes(1), std::string("\x06"));
    // The relay's own byte is already taken off here, so the first byte a case receives from this
    // peer is one the port wrote. Left in the stream, it would shift each later comparison by one.
    return peer;
}

// Turns a failed open into a failed case whose text names the device and the port's own error. A
// case can use the port right after this call without testing it again.
void open_port(SerialPort &port, const SerialSettings &settings)
{
    std::string error;
    const bool opened = port.open(settings, &error);
    if (!opened)
        throw CheckFailed{"open " + settings.device + ": " + error};
}

// What the Linux side reads from the terminal behind a port: its rate and
// the frame bits a pseudo-terminal keeps, as "57600 PARODD CMSPAR".
std::string terminal_settings(const std::string &port_name)
{
    // One connection serves one question: the port name and a line feed go out, and one line comes
    // back.
    PeerSocket asker;
    CHECK(asker.connect_to(terminal_settings_port));
    CHECK(asker.send_all(port_name + "\n"));
    std::string answer;
    // Takes one byte at a time so that nothing after the line feed is read. An empty receive means
    // that no more will come, and leaving the loop then keeps a broken connection from spinning
    // here.
    while (answer.empty() || answer.back() != '\n') {
        const std::string more = asker.receive_bytes(1);
        if (more.empty())
            break;
        answer += more;
    }
    // Cuts off the line feed. When the answer broke off before one, find gives npos and substr
    // returns all that came, so the failed comparison shows the partial text.
    return answer.substr(0, answer.find('\n'));
}

// Reads until the chunks together hold want bytes, or a read times out
// after something came.
std::vector<std::string> read_chunks(SerialPort &port, size_t want)
{
    std::vector<std::string> chunks;
    size_t total = 0;
    const auto start = std::chrono::steady_clock::now();
    // A read that times out with nothing does not end the loop; it goes on until want bytes are
    // there, the port is closed or lost, or give_up has passed. The clock is looked at between
    // reads only, so on a port that waits without limit want must not exceed what the device
    // sends.
    while (total < want && std::chrono::steady_clock::now() - start < give_up) {
        std::string chunk;
        std::string error;
        const SerialPort::ReadResult result = port.read_line(&chunk, &error);
        // The chunk is kept before the result is looked at, because a read that ends as closed can
        // still carry the bytes of an unfinished line.
        if (!chunk.empty()) {
            total += chunk.size();
            chunks.push_back(chunk);
        }
        if (result == SerialPort::ReadResult::closed || result == SerialPort::ReadResult::lost)
            break;
    }
    return chunks;
}

std::string joined(const std::vector<std::string> &chunks)
{
    std::string all;
    for (const std::string &chunk : chunks)
        all += chunk;
    return all;
}

// One burst from the device and the chunks it must come out as. The expected chunks together are
// as long as sent, since the case asks read_chunks for exactly that many bytes.
struct ChunkRow
{
    const char *name;
    std::string sent;
    std::vector<std::string> expected;
};

// Only registers cases; their bodies run later, from main. By then the tables below are gone,
// which is why the lambdas capture their row by value. A reference to a row would dangle.
void serial_cases(TestRunner &runner)
{
    // Line feeds stay in the chunk they end, and a carriage return is an ordinary byte. "x\r\ny"
    // thus gives "x\r\n" at once, 3 of the 4 bytes wanted, and then "y" when the 0.2 second
    // time-out ends the wait for its line feed.
    const ChunkRow chunk_rows[] = {
        {"one line is one chunk", "abc\n", {"abc\n"}},
        {"two lines together are two chunks", "ab\ncd\n", {"ab\n", "cd\n"}},
        {"bytes after the last line feed come at the time-out", "x\r\ny", {"x\r\n", "y"}},
        {"empty lines", "\n\n", {"\n", "\n"}},
        {"no line feed at all", "12,34", {"12,34"}},
    };
    for (const ChunkRow &row : chunk_rows) {
        runner.add(std::string("serial chunks follow line feeds(") + row.name + ")", [row] {
            PeerSocket peer = device_peer();
            SerialPort port;
            open_port(port, settings_for("COM5"));
            CHECK(port.is_open());
            CHECK(peer.send_all(row.sent));
            CHECK_EQUAL(read_chunks(port, row.sent.size()), row.expected);
            port.close();
            CHECK(!port.is_open());
        });
    }

    runner.add("serial slow line comes in several chunks", [] {
        PeerSocket peer = device_peer();
        SerialPort port;
        open_port(port, settings_for("COM5", 0.1));
        CHECK(peer.send_all("ab"));
        // This read has to return before the rest is sent. The pause is what splits the line: "ab"
        // comes out at the 0.1 second time-out, and "c\n" then counts as a chunk of its own.
        CHECK_EQUAL(read_chunks(port, 2), std::vector<std::string>{"ab"});
        CHECK(peer.send_all("c\n"));
        CHECK_EQUAL(read_chunks(port, 2), std::vector<std::string>{"c\n"});
    });

    runner.add("serial buffers reads instead of reading byte by byte", [] {
        PeerSocket peer = device_peer();
        SerialPort port;
        open_port(port, settings_for("COM5", 0.5));
        std::string lines;
        for (int i = 0; i < 200; ++i) {
            std::string number = std::to_string(i);
            // Each line is 64 bytes: the number padded with zeros to 61 digits, then a comma, a
            // carriage return and a line feed. The 200 lines make 12800 bytes, and as each has its
            // own number, a lost or swapped line shows in the comparison.
            lines += std::string(61 - number.size(), '0') + number + ",\r\n";
        }
        CHECK(peer.send_all(lines));
        const std::vector<std::string> chunks = read_chunks(port, lines.size());
        CHECK_EQUAL(joined(chunks), lines);
        CHECK_EQUAL(chunks.size(), size_t(200));
        // The bound lies below the number of lines, so it rules out one read call per line as well
        // as one per byte. The exact count depends on how the bytes arrive and is left open.
        CHECK(port.read_calls() < 100);
    });

    runner.add("serial line without line feed comes in 64 KiB pieces", [] {
        PeerSocket peer = device_peer();
        SerialPort port;
        open_port(port, settings_for("COM5", 0.0)); // waits without limit for a line
        // Two full pieces and 10 bytes over, 131082 bytes in all, with no line feed that could end
        // a chunk earlier.
        const std::string flood(2 * 65536 + 10, 'x');
        CHECK(peer.send_all(flood));
        // Asks for the two full pieces only. The port has no time-out here, so a further read
        // would wait for a line feed that is not sent until these sizes are checked.
        const std::vector<std::string> pieces = read_chunks(port, 2 * 65536);
        CHECK_EQUAL(pieces.size(), size_t(2));
        CHECK_EQUAL(pieces[0].size(), size_t(65536));
        CHECK_EQUAL(pieces[1].size(), size_t(65536));
        CHECK(peer.send_all("\n"));
        // The 10 bytes left over were kept by the port and now come with their line feed, 11 bytes
        // in one chunk.
        CHECK_EQUAL(read_chunks(port, 11), std::vector<std::string>{std::string(10, 'x') + "\n"});
    });

    struct SettingsRow
    {
        const char *name;
        std::int64_t baud_rate;
        int data_bits;
        double stop_bits;
        char parity;
        // What terminal_settings must answer; empty where the terminal cannot show the setting,
        // and the comparison is then left out.
        std::string on_terminal;
    };
    // A pseudo-terminal forces eight data bits and clears the parity enable
    // bit; the rate, the stop bits and the parity kind stay.
    const SettingsRow settings_rows[] = {
        {"115200 8N1", 115200, 8, 1, 'N', "115200"},
        {"300 7E1", 300, 7, 1, 'E', "300"},
        {"9600 6O2", 9600, 6, 2, 'O', "9600 CSTOPB PARODD"},
        {"1.5 stop bits with 5 data bits", 19200, 5, 1.5, 'N', "19200 CSTOPB"},
        {"mark parity", 57600, 8, 1, 'M', "57600 PARODD CMSPAR"},
        {"space parity", 57600, 8, 1, 'S', "57600 CMSPAR"},
        // Wine hands a rate that termios does not name to the driver as
        // 38400 with a custom divisor, which a pseudo-terminal ignores: the
        // terminal cannot tell here whether the rate arrived.
        {"14400, a rate termios does not name", 14400, 8, 1, 'N', ""},
        {"4000000, the validator's top", 4000000, 8, 1, 'N', "4000000"},
        {"50, below the validator", 50, 8, 1, 'N', "50"},
    };
    for (const SettingsRow &row : settings_rows) {
        runner.add(std::string("serial settings reach the device(") + row.name + ")", [row] {
            PeerSocket peer = device_peer();
            SerialPort port;
            SerialSettings settings = settings_for("COM5");
            settings.baud_rate = row.baud_rate;
            settings.data_bits = row.data_bits;
            settings.stop_bits = row.stop_bits;
            settings.parity = row.parity;
            open_port(port, settings);
            // The row for 14400 skips this comparison but still proves that the port opens at that
            // rate and passes bytes.
            if (!row.on_terminal.empty())
                CHECK_EQUAL(terminal_settings("COM5"), row.on_terminal);
            // The relay passes bytes whatever the frame: the port is usable.
            CHECK(port.write("ok\n", nullptr));
            CHECK_EQUAL(peer.receive_bytes(3), std::string("ok\n"));
        });
    }

    struct FlowRow
    {
        const char *name;
        FlowControl flow_control;
        std::string on_terminal;
    };
    // The leading 9600 is the rate that the case sets; the words after it are the flow control
    // flags. With none, no flag may be left over from an earlier case on the same terminal.
    const FlowRow flow_rows[] = {
        {"none", FlowControl::none, "9600"},
        {"RTS/CTS", FlowControl::rts_cts, "9600 CRTSCTS"},
        {"XON/XOFF", FlowControl::xon_xoff, "9600 IXON IXOFF"},
    };
    for (const FlowRow &row : flow_rows) {
        runner.add(std::string("serial flow control reaches the device(") + row.name + ")", [row] {
            PeerSocket peer = device_peer();
            SerialPort port;
            SerialSettings settings = settings_for("COM5");
            settings.baud_rate = 9600;
            settings.flow_control = row.flow_control;
            open_port(port, settings);
            CHECK_EQUAL(terminal_settings("COM5"), row.on_terminal);
            // RTS stays the driver's under RTS/CTS; asking for it is no failure.
            CHECK(port.set_rts(true, nullptr));
            CHECK(port.set_rts(false, nullptr));
            // The port reports the level last asked for, in all three modes, even where RTS/CTS
            // leaves the real line to the driver.
            CHECK(!port.rts_asserted());
            CHECK(port.write("ok\n", nullptr));
            CHECK_EQUAL(peer.receive_bytes(3), std::string("ok\n"));
        });
    }

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct FailureRow
    {
        const char *name;
        std::string device;
        std::int64_t baud_rate;
        int data_bits;
        double stop_bits;
        char parity;
        double timeout;
        std::string error;
    };
    // Each row spoils one setting, so the expected text can only come from that one. A port that
    // cannot be found gives the system's message, while a bad setting gives a message of the
    // port's own that repeats the value.
    const FailureRow failure_rows[] = {
        {"port that does not exist", "COM99", 115200, 8, 1, 'N', 0.1, windows_text(ERROR_FILE_NOT_FOUND)},
        {"empty port name", "", 115200, 8, 1, 'N', 0.1, windows_text(ERROR_FILE_NOT_FOUND)},
        {"baud rate 0", "COM5", 0, 8, 1, 'N', 0.1, "Invalid baud rate: 0"},
        {"negative baud rate", "COM5", -9600, 8, 1, 'N', 0.1, "Invalid baud rate: -9600"},
        {"nine data bits", "COM5", 9600, 9, 1, 'N', 0.1, "Invalid number of data bits: 9"},
        {"three stop bits", "COM5", 9600, 8, 3, 'N', 0.1, "Invalid number of stop bits: 3"},
        {"unknown parity", "COM5", 9600, 8, 1, 'X', 0.1, "Invalid parity: X"},
        {"negative time-out", "COM5", 9600, 8, 1, 'N', -1, "Invalid time-out: -1"},
        {"time-out not a number", "COM5", 9600, 8, 1, 'N', nan, "Invalid time-out: nan"},
        {"infinite time-out", "COM5", 9600, 8, 1, 'N', inf, "Invalid time-out: inf"},
    };
    for (const FailureRow &row : failure_rows) {
        // No device peer is connected, since no row gets as far as a usable line. Besides the
        // message, the case checks that a failed open leaves the port closed.
        runner.add(std::string("serial open failures(") + row.name + ")", [row] {
            SerialPort port;
            SerialSettings settings = settings_for(row.device, row.timeout);
            settings.baud_rate = row.baud_rate;
            settings.data_bits = row.data_bits;
            settings.stop_bits = row.stop_bits;
            settings.parity = row.parity;
            std::string error;
            CHECK(!port.open(settings, &error));
            CHECK_EQUAL(error, row.error);
            CHECK(!port.is_open());
        });
    }

    runner.add("serial port without modem-control lines still drives them", [] {
        PeerSocket peer = device_peer();
        SerialPort port;
        std::string error;
        // Asked three times: before the open, while open and after the close. The first and the
        // last fail with the same invalid-handle text, so a port never opened and a closed one
        // look alike to the caller.
        CHECK(!port.set_rts(true, &error)); // nothing open yet
        CHECK_EQUAL(error, windows_text(ERROR_INVALID_HANDLE));
        open_port(port, settings_for("COM5"));
        // A pseudo-terminal has no such lines: the system says it does not
        // support them, which is no failure.
        CHECK(port.set_rts(true, &error));
        CHECK(port.set_dtr(true, &error));
        // The terminal has no lines to read back, so these answers can only come from what the
        // port remembers of the last requests.
        CHECK(port.rts_asserted() && port.dtr_asserted());
        CHECK(port.set_rts(false));
        CHECK(!port.rts_asserted());
        port.close();
        CHECK(!port.set_dtr(false, &error));
        CHECK_EQUAL(error, windows_text(ERROR_INVALID_HANDLE));
    });

    runner.add("serial break on a port, and on one that is closed", [] {
        PeerSocket peer = device_peer();
        SerialPort port;
        std::string error;
        // A break needs an open port, for starting as well as for ending it; the call after the
        // close below checks the second half.
        CHECK(!port.set_break(true, &error));
        CHECK_EQUAL(error, windows_text(ERROR_INVALID_HANDLE));
        open_port(port, settings_for("COM5"));
        CHECK(port.set_break(true, &error));
        // The break is ended before the write, because a line held in the break state carries no
        // data.
        CHECK(port.set_break(false, &error));
        // The line works on after the break.
        CHECK(port.write("after\n", &error));
        CHECK_EQUAL(peer.receive_bytes(6), std::string("after\n"));
        port.close();
        CHECK(!port.set_break(false, &error));
        CHECK_EQUAL(error, windows_text(ERROR_INVALID_HANDLE));
    });

    runner.add("serial modem lines of a device without them", [] {
        PeerSocket peer = device_peer();
        SerialPort port;
        ModemLines lines;
        std::string error;
        CHECK(!port.read_modem_lines(&lines, &error));
        CHECK_EQUAL(error, windows_text(ERROR_INVALID_HANDLE));
        open_port(port, settings_for("COM5"));
        // Set to true beforehand, so that the false found below proves that the call filled in the
        // struct and did not just leave it alone.
        lines.present = true;
        CHECK(port.read_modem_lines(&lines, &error));
        // A pseudo-terminal has none; the system says so, which is no failure.
        CHECK(!lines.present);
        CHECK(!port.has_modem_lines());
    });

    runner.add("serial line control sends breaks and reads the lines on its own thread", [] {
        PeerSocket peer = device_peer();
        SerialPort port;
        open_port(port, settings_for("COM5"));
        // The promises carry results from the control's thread to this one, each with the id of
        // the thread that called back. They and the port are declared before control and so are
        // destroyed after it, which keeps them alive for its callbacks.
        std::promise<std::pair<ModemLines, std::thread::id>> first_lines;
        std::promise<std::tuple<int, std::string, std::thread::id>> break_done;
        bool lines_told = false;
        // A promise takes a value once, and a second set_value throws. The exchange returns the
        // old flag, so the first report fulfils the promise and later reports of the lines are
        // dropped.
        SerialLineControl control({[&](const ModemLines &lines) {
                                       if (!std::exchange(lines_told, true))
                                           first_lines.set_value({lines, std::this_thread::get_id()});
                                   },
                                   [&](int milliseconds, const std::string &failure) {
                                       break_done.set_value({milliseconds, failure, std::this_thread::get_id()});
                                   }});
        // A request is accepted only between start and stop and only for a length above zero: this
        // one, the one for 0 milliseconds and the one after stop are all turned down.
        CHECK(!control.request_break(50)); // nothing watched yet
        control.start(&port);
        auto lines = first_lines.get_future();
        CHECK(lines.wait_for(give_up) == std::future_status::ready);
        const auto [read, reader] = lines.get();
        CHECK(!read.present);
        CHECK(reader != std::this_thread::get_id());
        CHECK(!control.request_break(0));
        CHECK(control.request_break(50));
        auto done = break_done.get_future();
        CHECK(done.wait_for(give_up) == std::future_status::ready);
        const auto [milliseconds, failure, breaker] = done.get();
        CHECK_EQUAL(milliseconds, 50);
        CHECK_EQUAL(failure, std::string());
        // Both callbacks come from one thread, and that thread is not the caller's, as the check
        // on reader showed. Code in these callbacks therefore runs beside the code that uses the
        // port.
        CHECK(breaker == reader);
        control.stop();
        CHECK(!control.request_break(50));
        // Stopping the control leaves the port open, and the finished break does not disturb what
        // is written next.
        CHECK(port.write("after\n", nullptr));
        CHECK_EQUAL(peer.receive_bytes(6), std::string("after\n"));
    });

    runner.add("serial port that is open does not open again", [] {
        PeerSocket peer = device_peer();
        SerialPort port;
        open_port(port, settings_for("COM5"));
        std::string error;
        // The second open must fail without harm to the first: the port reports that it is busy
        // and stays open.
        CHECK(!port.open(settings_for("COM5"), &error));
        CHECK_EQUAL(error, windows_text(ERROR_BUSY));
        CHECK(port.is_open());
    });

    runner.add("serial write, line changes and close while a read pends", [] {
        PeerSocket peer = device_peer();
        SerialPort port;
        open_port(port, settings_for("COM5", 0.0)); // the read waits without limit
        // The future is declared after the port and so is destroyed before it. A future from
        // std::async waits for its task, so the reading thread cannot outlive the port it refers
        // to.
        auto read = std::async(std::launch::async, [&port] {
            std::string chunk;
            std::string error;
            const SerialPort::ReadResult result = port.read_line(&chunk, &error);
            return std::make_pair(result, chunk);
        });
        CHECK(port.write("ping\n", nullptr));
        CHECK_EQUAL(peer.receive_bytes(5), std::string("ping\n"));
        CHECK(port.set_rts(false));
        CHECK(port.set_dtr(false));
        // The answer is sent last. Until then the read has no line to return, so the write and
        // both line changes above had to get through without waiting for it.
        CHECK(peer.send_all("pong\n"));
        CHECK(read.wait_for(give_up) == std::future_status::ready);
        const auto [result, chunk] = read.get();
        CHECK(result == SerialPort::ReadResult::got_bytes);
        CHECK_EQUAL(chunk, std::string("pong\n"));
    });

    // An hour is far longer than give_up, so in neither case can the read end in time by its own
    // time-out. Only the close can make it return.
    for (const double timeout : {0.0, 3600.0}) {
        const std::string name = timeout == 0 ? "time-out 0 waits without limit" : "read time-out of an hour";
        runner.add("serial close ends a pending read(" + name + ")", [timeout] {
            PeerSocket peer = device_peer();
            SerialPort port;
            open_port(port, settings_for("COM5", timeout));
            // Without a line feed these bytes do not complete a chunk, so the read takes them in
            // and goes on waiting.
            CHECK(peer.send_all("no line feed yet"));
            auto read = std::async(std::launch::async, [&port] {
                std::string chunk;
                std::string error;
                const SerialPort::ReadResult result = port.read_line(&chunk, &error);
                return std::make_pair(result, chunk);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // into its wait
            port.close();
            CHECK(read.wait_for(give_up) == std::future_status::ready);
            const auto [result, chunk] = read.get();
            CHECK(result == SerialPort::ReadResult::closed);
            // The bytes of the unfinished line were read and are not lost.
            CHECK_EQUAL(chunk, std::string("no line feed yet"));
        });
    }

    // Held until the time-out, the chunk still carries the time its bytes
    // were read (bounds generous: Wine and the bridge add their delays).
    runner.add("serial chunk carries the time its bytes were read", [] {
        PeerSocket peer = device_peer();
        SerialPort port;
        open_port(port, settings_for("COM5", 1.0));
        // With no read made yet, the port holds no bytes, which it reports as nothing_held_ns
        // instead of a time.
        CHECK(port.held_since_ns() == nothing_held_ns);
        const std::int64_t before = steady_clock_ns();
        CHECK(peer.send_all("no line feed"));
        std::string chunk;
        std::int64_t stamp = 0;
        CHECK(port.read_line(&chunk, nullptr, &stamp) == SerialPort::ReadResult::got_bytes);
        CHECK_EQUAL(chunk, std::string("no line feed"));
        CHECK(stamp >= before);
        // The chunk is handed over about a second after its bytes came, when the time-out of 1.0
        // runs out. A stamp taken at that moment would lie near 1000000000 ns after before and
        // fail here; one taken at the read stays under half of that.
        CHECK(stamp - before < 500'000'000);
        // Until the next read the caller may still hold the chunk.
        CHECK(port.held_since_ns() <= stamp);
        // Joining the thread makes sure that the close is complete before the next read starts.
        // That read finds the port closed, and by coming back for more it also gives up the chunk
        // held until then.
        std::thread([&port] { port.close(); }).join();
        CHECK(port.read_line(&chunk, nullptr, &stamp) == SerialPort::ReadResult::closed);
        CHECK(port.held_since_ns() == nothing_held_ns);
    });

    runner.add("serial read times out with nothing", [] {
        PeerSocket peer = device_peer();
        SerialPort port;
        open_port(port, settings_for("COM5", 0.1));
        std::string chunk;
        CHECK(port.read_line(&chunk, nullptr) == SerialPort::ReadResult::timed_out);
        CHECK_EQUAL(chunk, std::string());
    });

    runner.add("serial write that the device does not take fails", [] {
        SerialPort port;
        SerialSettings settings = settings_for("COM7");
        // COM7 has no reader, so the write stalls once the terminal is full. At ten bits a byte, 1
        // MiB takes about 0.26 seconds at this rate, so a limit that goes by the rate runs out
        // soon.
        settings.baud_rate = 40000000;
        open_port(port, settings);
        std::string error;
        std::int64_t last_progress = 0;
        CHECK(!port.write(std::string(1 << 20, 'x'), &error, [&](std::int64_t written) { last_progress = written; }));
        const std::string start = "The device did not take the bytes in time (";
        const std::string end = " of 1048576 bytes written)";
        CHECK_EQUAL(error.substr(0, start.size()), start);
        // The number of bytes written differs from run to run, so only the text before and after
        // it is compared. The size test comes first because the subtraction is unsigned and would
        // wrap for a shorter error.
        CHECK(error.size() > end.size() && error.compare(error.size() - end.size(), end.size(), end) == 0);
        CHECK(last_progress < (1 << 20));
    });

    runner.add("serial close ends a write that the device does not take", [] {
        SerialPort port;
        SerialSettings settings = settings_for("COM7");
        // At ten bits a byte this is about 35000 seconds, nearly ten hours. The write cannot run
        // out of time within give_up, and only the close can end it.
        settings.baud_rate = 300; // a 1 MiB write may take hours
        open_port(port, settings);
        auto write = std::async(std::launch::async, [&port] {
            std::string error;
            const bool written = port.write(std::string(1 << 20, 'x'), &error);
            return std::make_pair(written, error);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        port.close();
        CHECK(write.wait_for(give_up) == std::future_status::ready);
        const auto [written, error] = write.get();
        CHECK(!written);
        // Compares what stands before " (", so a count in brackets after the system's message does
        // not matter. Without a bracket, find gives npos and the whole text is compared.
        CHECK_EQUAL(error.substr(0, error.find(" (")), windows_text(ERROR_OPERATION_ABORTED));
    });

    runner.add("serial device that hangs up is lost", [] {
        PeerSocket peer = device_peer(hanging_up_bridge);
        SerialPort port;
        // No time-out, so the last read cannot end as timed out; it has to notice that the device
        // is gone.
        open_port(port, settings_for("COM6", 0.0));
        CHECK(peer.send_all("last\n"));
        // The line is read before the peer closes. The next read then has no bytes left to return,
        // and its result shows the hang-up alone.
        CHECK_EQUAL(read_chunks(port, 5), std::vector<std::string>{"last\n"});
        peer.close(); // the relay closes the terminal's other side
        std::string chunk;
        std::string error;
        // chunk and error are filled on the other thread; get comes before this thread looks at
        // error, so the two do not touch it at the same time.
        auto read = std::async(std::launch::async, [&] { return port.read_line(&chunk, &error); });
        CHECK(read.wait_for(give_up) == std::future_status::ready);
        CHECK(read.get() == SerialPort::ReadResult::lost);
        CHECK(!error.empty());
    });
}

// A TCP socket connected to server, with the server's side of it.
std::pair<PeerSocket, bool> connect_socket(TcpSocket &socket, const LoopbackServer &server,
                                           std::optional<double> timeout = 5.0)
{
    std::string error;
    // The connect runs on its own thread so that this one can accept meanwhile. The time-out given
    // here stays with the socket and later bounds its receives and sends too; an empty one or 0
    // means no limit.
    auto connect = std::async(std::launch::async,
                              [&] { return socket.connect_to({"127.0.0.1", server.port, timeout}, &error); });
    PeerSocket peer = server.accept_client();
    // get is called only once the result is there, as it would otherwise block past give_up.
    const bool connected = connect.wait_for(give_up) == std::future_status::ready && connect.get();
    if (!connected)
        throw CheckFailed{"connect: " + error};
    // The flag is true whenever this line is reached, since a failed connect throws above. Callers
    // need only the peer, and they must keep it: its end of the connection lives as long as it
    // does.
    return {std::move(peer), connected};
}

void tcp_cases(TestRunner &runner)
{
    runner.add("tcp burst comes in chunks of at most 1024 bytes", [] {
        LoopbackServer server;
        TcpSocket socket;
        auto [peer, connected] = connect_socket(socket, server);
        std::string burst;
        // The letters repeat every 26 bytes, which does not divide 1024, so a lost or swapped
        // chunk would change the text.
        for (int i = 0; i < 5000; ++i)
            burst += char('a' + i % 26);
        CHECK(peer.send_all(burst));
        std::string received;
        while (received.size() < burst.size()) {
            std::string chunk;
            std::string error;
            const TcpSocket::ReceiveResult result = socket.receive(&chunk, &error);
            CHECK(result == TcpSocket::ReceiveResult::data);
            // The 5000 bytes need at least five chunks, as four of 1024 hold 4096. How many come
            // is not checked, because TCP does not keep the boundaries of a send.
            CHECK(!chunk.empty() && chunk.size() <= 1024);
            received += chunk;
        }
        CHECK_EQUAL(received, burst);
    });

    // A two-byte UTF-8 character, bytes with zeros and 0xFF among them, and plain text. The second
    // needs its length of 5 spelled out: built from the literal alone, the string would end at the
    // first zero byte and be empty.
    const std::string written_rows[] = {"\xC3\xA9", std::string("\x00\x01\x00\xFF\n", 5), "AT"};
    for (const std::string &bytes : written_rows) {
        runner.add("data is written unchanged(tcp: " + printable(bytes) + ")", [bytes] {
            LoopbackServer server;
            TcpSocket socket;
            auto [peer, connected] = connect_socket(socket, server);
            CHECK_EQUAL(socket.send(bytes, nullptr), std::int64_t(bytes.size()));
            CHECK_EQUAL(peer.receive_bytes(bytes.size()), bytes);
        });
        runner.add("data is written unchanged(serial: " + printable(bytes) + ")", [bytes] {
            PeerSocket peer = device_peer();
            SerialPort port;
            open_port(port, settings_for("COM5"));
            CHECK(port.write(bytes, nullptr));
            CHECK_EQUAL(peer.receive_bytes(bytes.size()), bytes);
        });
    }

    runner.add("tcp host name resolves", [] {
        LoopbackServer server;
        TcpSocket socket;
        std::string error;
        // Nobody accepts yet when this returns. The system completes connections to a listening
        // socket by itself, so the accept can follow.
        CHECK(socket.connect_to({"localhost", server.port, 5.0}, &error));
        CHECK(server.accept_client().valid());
    });

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Finds a port that nobody listens on: a server takes one, and the end of the block destroys
    // the server again. A connect to it is then refused.
    std::uint16_t closed_port = 0;
    {
        LoopbackServer gone;
        closed_port = gone.port;
    }
    struct FailureRow
    {
        const char *name;
        std::string host;
        // Wider than a port number, so that a value out of range reaches the check as it is. In 16
        // bits, 70000 would turn into 4464, a valid port.
        std::int64_t port;
        double timeout;
        std::string error; // empty: any text
    };
    const FailureRow failure_rows[] = {
        {"refused", "127.0.0.1", closed_port, 5.0, windows_text(WSAECONNREFUSED)},
        {"name not resolved", "no..such.invalid", 80, 5.0, ""},
        {"IPv6 literal", "::1", closed_port, 5.0, ""},
        {"port above 65535", "127.0.0.1", 70000, 0.5, "Invalid port: 70000"},
        {"negative port", "127.0.0.1", -1, 0.5, "Invalid port: -1"},
        {"negative time-out", "127.0.0.1", closed_port, -0.5, "Invalid time-out: -0.5"},
        {"time-out not a number", "127.0.0.1", closed_port, nan, "Invalid time-out: nan"},
        {"infinite time-out", "127.0.0.1", closed_port, inf, "Invalid time-out: inf"},
        {"no answer within the time-out", "127.0.0.1", blackhole_port, 0.2, windows_text(WSAETIMEDOUT)},
    };
    for (const FailureRow &row : failure_rows) {
        runner.add(std::string("tcp connect failures(") + row.name + ")", [row] {
            TcpSocket socket;
            std::string error;
            CHECK(!socket.connect_to({row.host, row.port, row.timeout}, &error));
            if (row.error.empty())
                CHECK(!error.empty());
            else
                CHECK_EQUAL(error, row.error);
            CHECK(!socket.is_open());
        });
    }

    runner.add("tcp close ends a connect that gets no answer", [] {
        TcpSocket socket;
        std::string error;
        auto connect = std::async(std::launch::async,
                                  [&] { return socket.connect_to({"127.0.0.1", blackhole_port, 0.0}, &error); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        socket.close();
        CHECK(connect.wait_for(give_up) == std::future_status::ready);
        CHECK(!connect.get());
        CHECK_EQUAL(error, windows_text(ERROR_OPERATION_ABORTED));
        CHECK(!socket.is_open());
        // A closed socket stays closed.
        LoopbackServer server;
        // This server is there and listening, so the refusal can only come from the close before
        // it. A new connection needs a new TcpSocket.
        CHECK(!socket.connect_to({"127.0.0.1", server.port, 1.0}, &error));
    });

    // An absent time-out and one of 0 both mean no limit, and a close has to end the receive in
    // either case.
    for (const auto &timeout : {std::optional<double>(), std::optional<double>(0.0)}) {
        const std::string name = timeout ? "time-out 0 waits without limit" : "no time-out";
        runner.add("tcp close ends a pending receive(" + name + ")", [timeout] {
            LoopbackServer server;
            TcpSocket socket;
            auto [peer, connected] = connect_socket(socket, server, timeout);
            auto receive = std::async(std::launch::async, [&socket] {
                std::string chunk;
                return socket.receive(&chunk, nullptr);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            socket.close();
            CHECK(receive.wait_for(give_up) == std::future_status::ready);
            CHECK(receive.get() == TcpSocket::ReceiveResult::closed);
            CHECK(!socket.is_open());
        });
    }

    runner.add("tcp send while a receive pends", [] {
        LoopbackServer server;
        TcpSocket socket;
        auto [peer, connected] = connect_socket(socket, server, 0.0);
        auto receive = std::async(std::launch::async, [&socket] {
            std::string chunk;
            const TcpSocket::ReceiveResult result = socket.receive(&chunk, nullptr);
            return std::make_pair(result, chunk);
        });
        CHECK_EQUAL(socket.send("ping", nullptr), std::int64_t(4));
        CHECK_EQUAL(peer.receive_bytes(4), std::string("ping"));
        // Sent only after "ping" has arrived, so the send had to pass while the receive had
        // nothing to return.
        CHECK(peer.send_all("pong"));
        CHECK(receive.wait_for(give_up) == std::future_status::ready);
        const auto [result, chunk] = receive.get();
        CHECK(result == TcpSocket::ReceiveResult::data);
        CHECK_EQUAL(chunk, std::string("pong"));
    });

    runner.add("tcp receive times out with nothing", [] {
        LoopbackServer server;
        TcpSocket socket;
        auto [peer, connected] = connect_socket(socket, server, 0.1);
        std::string chunk;
        // The 0.1 seconds given for the connect bound this receive as well.
        CHECK(socket.receive(&chunk, nullptr) == TcpSocket::ReceiveResult::timed_out);
        // The connection is still good after a time-out.
        CHECK(peer.send_all("late"));
        std::string error;
        CHECK(socket.receive(&chunk, &error) == TcpSocket::ReceiveResult::data);
        CHECK_EQUAL(chunk, std::string("late"));
    });

    runner.add("tcp receive tells when the bytes came", [] {
        LoopbackServer server;
        TcpSocket socket;
        auto [peer, connected] = connect_socket(socket, server, 0.0);
        const std::int64_t before = steady_clock_ns();
        CHECK(peer.send_all("stamped"));
        std::string chunk;
        std::int64_t stamp = 0;
        CHECK(socket.receive(&chunk, nullptr, &stamp) == TcpSocket::ReceiveResult::data);
        CHECK_EQUAL(chunk, std::string("stamped"));
        // The stamp and steady_clock_ns share one clock, so the stamp must lie between the moment
        // before the send and now.
        CHECK(stamp >= before && stamp <= steady_clock_ns());
        CHECK(socket.held_since_ns() <= stamp);
    });

    runner.add("tcp server that closes is told apart", [] {
        LoopbackServer server;
        TcpSocket socket;
        auto [peer, connected] = connect_socket(socket, server, 0.0);
        peer.close();
        std::string chunk;
        // An end by the other side has a result of its own, apart from closed, which a receive
        // gives when this side closes the socket.
        CHECK(socket.receive(&chunk, nullptr) == TcpSocket::ReceiveResult::peer_closed);
    });

    for (const bool by_close : {false, true}) {
        const std::string name = by_close ? "close ends it" : "time-out 0.3 s";
        runner.add("tcp send to a peer that does not read(" + name + ")", [by_close] {
            LoopbackServer server;
            TcpSocket socket;
            auto [peer, connected] = connect_socket(socket, server, by_close ? 0.0 : 0.3);
            // 64 MiB, 67108864 bytes, are meant to be far more than the socket buffers on both
            // sides take. The peer never reads, so the send stalls partway.
            const std::string flood(64 << 20, 'x');
            std::int64_t last_progress = 0;
            std::string error;
            auto send = std::async(std::launch::async, [&] {
                return socket.send(flood, &error, [&last_progress](std::int64_t sent) { last_progress = sent; });
            });
            if (by_close) {
                // Gives the send time to fill the buffers, so that the close meets it while it
                // waits.
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                socket.close();
            }
            CHECK(send.wait_for(give_up) == std::future_status::ready);
            const std::int64_t sent = send.get();
            CHECK(sent < std::int64_t(flood.size()));
            // A send cut short returns the total it last reported as progress, or -1 when nothing
            // went out. The callback writes last_progress on the sending thread; it is read here
            // after get, when that thread is done with it.
            CHECK_EQUAL(sent, last_progress > 0 ? last_progress : std::int64_t(-1));
            CHECK_EQUAL(error, windows_text(by_close ? ERROR_OPERATION_ABORTED : WSAETIMEDOUT));
        });
    }
}

} // namespace

int main(int argc, char **argv)
{
    WSADATA winsock;
    // Winsock has to be started before the first socket call, and the cases and their peers all
    // use sockets.
    if (::WSAStartup(MAKEWORD(2, 2), &winsock) != 0)
        return 2;
    std::string filter;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Takes the value after an option and moves i past it, so the loop does not see the value
        // as an argument of its own. A missing value or one that is not a number gives 0, which
        // the check after the loop turns down.
        const auto port_after = [&]() { return i + 1 < argc ? std::uint16_t(std::atoi(argv[++i])) : std::uint16_t(0); };
        if (argument == "--device")
            device_bridge = port_after();
        else if (argument == "--hanging-up-device")
            hanging_up_bridge = port_after();
        else if (argument == "--blackhole")
            blackhole_port = port_after();
        else if (argument == "--terminal-settings")
            terminal_settings_port = port_after();
        else
            filter = argument;
    }
    // Without its ports a case could only fail on connecting, so nothing is run and the exit code
    // is 2, as when Winsock does not start.
    if (!device_bridge || !hanging_up_bridge || !blackhole_port || !terminal_settings_port) {
        std::fprintf(stderr, "usage: test_links_win32 --device PORT --hanging-up-device PORT --blackhole PORT "
                             "--terminal-settings PORT [FILTER]\n"
                             "(run_under_wine.py provides them)\n");
        return 2;
    }
    TestRunner runner;
    serial_cases(runner);
    tcp_cases(runner);
    // The cases run here, after both groups are registered, and the runner's result becomes the
    // exit code. The filter is the last argument that was not one of the four options.
    return runner.run(filter);
}
