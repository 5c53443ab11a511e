// A macro repeating every millisecond, measured on the wire at the device:
// the median, mean and worst period between sends as the device reads them,
// over 10 s, while the device floods the window with lines (so the GUI
// thread is busy), with the GUI timer's largest lateness. The same is then
// measured for a 1 ms Qt::PreciseTimer on the GUI thread calling the
// session's send, the naive way, in the same run; both again with a 30 ms
// task on the GUI thread every 100 ms (within the window's 50 ms budget).
//
//     bench_macros [seconds] [flood: 1 or 0]     (default 10 1)

#include "app/macro_bar.h"
#include "app/serial_terminal.h"
#include "panels/connection_widget.h"
#include "panels/macros_widget.h"
#include "session/terminal_session.h"

#include "../tests/link_peers.h"
#include "../tests/test_support.h"
#include "bench_support.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Reads what the program sends, noting when each read returned and how
// many sends (bytes 'T') it held; floods the program with lines meanwhile.
class Device
{
public:
    explicit Device(bool flood) : flood(flood) {}
    ~Device() { stop(); }

    void start()
    {
        running = true;
        reader = std::thread([this] { read_loop(); });
        if (flood)
            writer = std::thread([this] { flood_loop(); });
    }
    void stop()
    {
        running = false;
        if (reader.joinable())
            reader.join();
        if (writer.joinable())
            writer.join();
    }
    // The period of each read, per send it held, in ms; and the whole span.
    struct Periods
    {
        std::vector<double> per_send_ms;
        double mean_ms = 0;
        double longest_gap_ms = 0;
        qint64 sends = 0;
    };
    Periods periods() const
    {
        std::lock_guard<std::mutex> lock(reads_mutex);
        Periods result;
        for (size_t index = 1; index < reads.size(); ++index) {
            const double gap = std::chrono::duration<double, std::milli>(reads[index].first - reads[index - 1].first).count();
            result.longest_gap_ms = std::max(result.longest_gap_ms, gap);
            for (int send = 0; send < reads[index].second; ++send)
                result.per_send_ms.push_back(gap / reads[index].second);
        }
        for (const auto &read : reads)
            result.sends += read.second;
        if (result.sends > 1)
            result.mean_ms = std::chrono::duration<double, std::milli>(reads.back().first - reads.front().first).count()
                             / double(result.sends - reads.front().second);
        std::sort(result.per_send_ms.begin(), result.per_send_ms.end());
        return result;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(reads_mutex);
        reads.clear();
    }

    PseudoTerminal terminal;
    std::atomic<bool> counting{false};

private:
    void read_loop()
    {
        char buffer[4096];
        while (running) {
            pollfd waiting{terminal.master, POLLIN, 0};
            if (::poll(&waiting, 1, 20) != 1)
                continue;
            const ssize_t n = ::read(terminal.master, buffer, sizeof buffer);
            const Clock::time_point now = Clock::now();
            if (n <= 0)
                continue;
            const int sends = int(std::count(buffer, buffer + n, 'T'));
            if (counting && sends > 0) {
                std::lock_guard<std::mutex> lock(reads_mutex);
                reads.emplace_back(now, sends);
            }
        }
    }
    void flood_loop()
    {
        qint64 line = 0;
        while (running) {
            ++line;
            const QByteArray text = QByteArray::number(line).rightJustified(20, '0') + ",12.5,-3,42,"
                                    + QByteArray::number(line % 1000) + "\r\n";
            pollfd room{terminal.master, POLLOUT, 0};
            if (::poll(&room, 1, 20) == 1)
                terminal.write_all(text);
        }
    }

    const bool flood;
    std::atomic<bool> running{false};
    std::thread reader;
    std::thread writer;
    mutable std::mutex reads_mutex;
    std::vector<std::pair<Clock::time_point, int>> reads;
};

void run_for(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

void report(const char *way, const Device::Periods &periods, double lateness_ms, double seconds)
{
    const auto &sorted = periods.per_send_ms;
    const auto at = [&sorted](double share) {
        return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, size_t(share * double(sorted.size())))];
    };
    std::printf("%-34s sends %7lld (%.0f expected)  period median %.3f ms  mean %.3f ms  p1 %.3f  p99 %.3f ms  "
                "longest gap %.1f ms  GUI timer lateness %.1f ms\n",
                way, periods.sends, seconds * 1000.0, at(0.5), periods.mean_ms, at(0.01), at(0.99),
                periods.longest_gap_ms, lateness_ms);
}

} // namespace

int main(int argc, char **argv)
{
    EventTimingApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const bool flood = argc > 2 ? std::atoi(argv[2]) != 0 : true;
    TemporarySettingsStore store;
    SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
    LogDecorations shown;
    shown.sent_data = true; // every send is a note in both logs: more for the window to do
    window.set_log_decorations(shown);
    window.text_autoscroll_checkbox->setChecked(true);
    window.hex_autoscroll_checkbox->setChecked(true);
    window.show();

    Device device(flood);
    if (!open_serial_in_panel(window.connection_widget, device.terminal.slave_path))
        return 1;
    device.start();
    std::printf("load average %.2f, %d s per way, device flood %s\n", load_average(), seconds, flood ? "on" : "off");

    Macro tick;
    tick.name = QStringLiteral("tick");
    tick.data = QStringLiteral("T");
    tick.repeat_every_ms = 1;
    window.macro_bar->macros_widget->add_macro(tick);
    run_for(500); // the flood under way

    QTimer naive;
    naive.setTimerType(Qt::PreciseTimer);
    naive.setInterval(1);
    QObject::connect(&naive, &QTimer::timeout, &window, [&window] { window.session->send("T"); });
    // Tasks of 30 ms, within the window's budget of 50 ms for any task.
    QTimer stall;
    stall.setInterval(100);
    QObject::connect(&stall, &QTimer::timeout, [] {
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(30);
        while (Clock::now() < until) {
        }
    });

    for (const bool stalls : {false, true}) {
        std::printf("%s\n", stalls ? "with a 30 ms task on the GUI thread every 100 ms:" : "GUI thread as it is:");
        for (const bool macro : {true, false}) {
            device.clear();
            GuiTimerLateness lateness;
            device.counting = true;
            lateness.start();
            app.start_timing();
            if (stalls)
                stall.start();
            if (macro)
                window.macro_bar->buttons[0]->click();
            else
                naive.start();
            run_for(seconds * 1000);
            if (macro)
                window.macro_bar->buttons[0]->click();
            else
                naive.stop();
            stall.stop();
            lateness.stop();
            app.stop_timing();
            run_for(300);
            device.counting = false;
            run_for(50);
            report(macro ? "  macro (session's timer thread)" : "  1 ms PreciseTimer on GUI thread", device.periods(),
                   lateness.worst_ms(), seconds);
            if (!stalls)
                std::printf("    longest GUI event %.1f ms (%s)\n", app.longest_ms(), app.longest_event().constData());
        }
    }

    device.stop();
    return 0;
}
