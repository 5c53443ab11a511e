// The Terminal page through the real window shown offscreen.
//
// Case `shell`: a thread plays a device behind a pseudo-terminal and writes
// 32 MiB of what a shell session shows (`ls --color` lines, a progress bar
// drawn again and again with CR and ESC[K, ESP-IDF style colour logs, plain
// lines) as fast as the pseudo-terminal takes it; the window opens the slave
// through the Connection page. Run once with the Terminal page in front and
// once with the Text page in front (the page hidden, still fed). Figures:
// MB/s shown (first write until every byte went through the window), the
// largest lateness of a 10 ms timer on the GUI thread and the longest event,
// the GUI thread's CPU time, frames drawn per second, anonymous resident
// memory after the first 10,000 lines and at the end, and what the
// scrollback holds.
//
// Case `feed`: the same bytes fed straight to a Terminal page that is not
// shown, against the emulator alone: what a hidden page costs per MB.
//
// Case `keys`: 300 key presses on the Terminal page, each timed from the
// press until its byte leaves the link (read from the pseudo-terminal's
// master by a thread of its own): median, 99th percentile and largest.
//
// MB are 10^6 bytes; MiB 2^20.
//
// Usage: bench_terminal_page                 all cases, each in a process of its own
//        bench_terminal_page shell [MiB] [text]
//        bench_terminal_page feed [MiB]
//        bench_terminal_page keys

#include "app/serial_terminal.h"
#include "console/terminal_emulator.h"
#include "console/terminal_page.h"
#include "console/terminal_view.h"
#include "journal/journal.h"
#include "panels/connection_widget.h"
#include "session/terminal_session.h"

#include "../tests/link_peers.h"
#include "../tests/test_support.h"
#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProcess>
#include <QTabWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr qint64 mib = 1024 * 1024;

qint64 steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What a shell session on a board shows, `size` bytes of it.
QByteArray shell_session(qint64 size)
{
    QByteArray out;
    out.reserve(int(size + 4096));
    char line[512];
    for (qint64 n = 0; out.size() < size; ++n) {
        switch (n % 10) {
        case 0:
        case 1:
        case 2: {
            const int length = std::snprintf(
                line, sizeof line,
                "\x1b[0m\x1b[01;34mdrivers%lld\x1b[0m  \x1b[01;32mflash_%lld.sh\x1b[0m  README.md  \x1b[01;31mimage-%lld."
                "tar.gz\x1b[0m  \x1b[01;36mlib -> usr/lib\x1b[0m  notes_%lld.txt\r\n",
                n, n, n, n);
            out.append(line, length);
            break;
        }
        case 3: {
            // A progress bar: one line drawn again twenty times.
            for (int percent = 0; percent <= 100; percent += 5) {
                const int bars = percent / 5;
                const int length = std::snprintf(line, sizeof line, "\r\x1b[KDownloading image %lld [%.*s%*s] %3d%%", n,
                                                 bars, "####################", 20 - bars, "", percent);
                out.append(line, length);
            }
            out.append("\r\n");
            break;
        }
        case 4:
        case 5:
        case 6: {
            static const char *const levels[] = {"\x1b[0;32mI", "\x1b[0;33mW", "\x1b[0;31mE"};
            const int length = std::snprintf(line, sizeof line, "%s (%lld) wifi: sta connected, rssi -%lld dBm\x1b[0m\r\n",
                                             levels[n % 3], n * 17, 40 + n % 50);
            out.append(line, length);
            break;
        }
        default: {
            const int length = std::snprintf(line, sizeof line,
                                             "root@board:~# cat /proc/uptime\r\n%lld.%02lld 1234.56\r\n", n / 10,
                                             n % 100);
            out.append(line, length);
            break;
        }
        }
    }
    out.truncate(int(size));
    return out;
}

int run_shell(qint64 megabytes, bool text_in_front)
{
    auto *application = static_cast<EventTimingApplication *>(QCoreApplication::instance());
    const QByteArray payload = shell_session(megabytes * mib);
    SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
    window.resize(1000, 700);
    window.show();
    window.text_tab_widget->setCurrentWidget(text_in_front ? static_cast<QWidget *>(window.text_tab)
                                                           : window.terminal_page);
    QCoreApplication::processEvents();
    TerminalView *view = window.terminal_page->view;
    PseudoTerminal device;
    if (!open_serial_in_panel(window.connection_widget, device.slave_path))
        return 1;

    qint64 shown = 0;
    double memory_at_10000_lines = -1;
    qint64 lines_at_10000 = 0;
    QObject::connect(window.session, &TerminalSession::chunks_recorded, &window,
                     [&](const ChunkSpan &chunks, qint64, qint64) {
                         shown += chunks.byte_count();
                         if (memory_at_10000_lines < 0 && view->emulation().scrolled_lines() >= 10000) {
                             memory_at_10000_lines = anonymous_mb();
                             lines_at_10000 = shown;
                         }
                     });
    const double memory_before = anonymous_mb();
    const qint64 paints_before = view->paint_count();
    GuiTimerLateness lateness;
    lateness.start();
    application->start_timing();
    const double cpu_before = thread_cpu_seconds();
    QElapsedTimer clock;
    clock.start();
    std::thread peer([&] { device.write_all(payload); });
    QElapsedTimer stalled;
    stalled.start();
    qint64 last = 0;
    while (shown < payload.size()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (shown != last) {
            last = shown;
            stalled.restart();
        } else if (stalled.elapsed() > 30000) {
            std::printf("no data for 30 s at %lld bytes\n", shown);
            break;
        }
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double cpu = thread_cpu_seconds() - cpu_before;
    application->stop_timing();
    lateness.stop();
    peer.join();
    const qint64 frames = view->paint_count() - paints_before;
    const TerminalEmulator &emulation = view->emulation();
    std::printf("shell %s in front: %.1f MiB shown in %.2f s: %.1f MB/s | GUI thread CPU %.2f s | timer late by at "
                "most %.1f ms | longest event %.1f ms (%s) | %.1f frames/s\n",
                text_in_front ? "Text page" : "Terminal page", double(shown) / mib, seconds,
                double(shown) / 1e6 / seconds, cpu, lateness.worst_ms(), application->longest_ms(),
                application->longest_event().constData(), double(frames) / seconds);
    std::printf("shell memory (RssAnon): %.1f MB before, %.1f MB after the first 10,000 lines (%.1f MiB in), %.1f MB "
                "at the end; %lld lines scrolled, scrollback %d lines in %.2f MB\n",
                memory_before, memory_at_10000_lines, double(lines_at_10000) / mib, anonymous_mb(),
                emulation.scrolled_lines(), emulation.scrollback().size(),
                double(emulation.scrollback().approximate_bytes()) / 1e6);
    std::fflush(stdout);
    window.connection_widget->connect_button->click();
    return shown == payload.size() ? 0 : 1;
}

// What a page that is not shown costs: the same bytes through the page in
// 16 KiB pieces, as the link hands them on, against the emulator alone.
int run_feed(qint64 megabytes)
{
    const QByteArray payload = shell_session(megabytes * mib);
    constexpr int piece = 16 * 1024;
    TerminalPage page;
    page.view->emulation().resize(40, 120);
    const double memory_before = anonymous_mb();
    double memory_at_10000_lines = -1;
    double largest_after_10000_lines = 0;
    double memory_at_half = 0;
    QElapsedTimer clock;
    clock.start();
    for (qint64 offset = 0; offset < payload.size(); offset += piece) {
        const QList<QByteArray> chunk{payload.mid(int(offset), piece)};
        page.append_chunks(ChunkSpan(chunk));
        if (page.view->emulation().scrolled_lines() >= 10000) {
            const double memory = anonymous_mb();
            if (memory_at_10000_lines < 0)
                memory_at_10000_lines = memory;
            largest_after_10000_lines = std::max(largest_after_10000_lines, memory);
        }
        if (offset < payload.size() / 2 && offset + piece >= payload.size() / 2)
            memory_at_half = anonymous_mb();
    }
    const double page_seconds = clock.nsecsElapsed() / 1e9;
    const double memory_at_end = anonymous_mb();
    TerminalEmulator alone(40, 120);
    clock.restart();
    for (qint64 offset = 0; offset < payload.size(); offset += piece)
        alone.feed(payload.constData() + offset, size_t(std::min<qint64>(piece, payload.size() - offset)));
    const double alone_seconds = clock.nsecsElapsed() / 1e9;
    std::printf("feed hidden page, 120 x 40: %.1f MB/s (%.1f ns per byte, %lld paints) | emulator alone %.1f MB/s | "
                "%lld lines scrolled\n",
                double(payload.size()) / 1e6 / page_seconds, page_seconds * 1e9 / double(payload.size()),
                page.view->paint_count(), double(payload.size()) / 1e6 / alone_seconds,
                alone.scrolled_lines());
    std::printf("feed memory (RssAnon): %.1f MB before, %.1f MB after the first 10,000 lines, %.1f MB halfway, at most "
                "%.1f MB after the first 10,000 lines, %.1f MB at the end; scrollback %d lines in %.2f MB\n",
                memory_before, memory_at_10000_lines, memory_at_half, largest_after_10000_lines, memory_at_end,
                page.view->emulation().scrollback().size(),
                double(page.view->emulation().scrollback().approximate_bytes()) / 1e6);
    return 0;
}

int run_keys()
{
    SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
    window.resize(1000, 700);
    window.show();
    window.text_tab_widget->setCurrentWidget(window.terminal_page);
    QCoreApplication::processEvents();
    PseudoTerminal device;
    if (!open_serial_in_panel(window.connection_widget, device.slave_path))
        return 1;
    TerminalView *view = window.terminal_page->view;
    view->setFocus();

    std::atomic<qint64> arrived_ns{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            const QByteArray bytes = device.read_available(50);
            if (!bytes.isEmpty())
                arrived_ns = steady_ns();
        }
    });
    std::vector<double> latencies_ms;
    constexpr int presses = 300;
    for (int press = 0; press < presses; ++press) {
        arrived_ns = 0;
        const qint64 pressed = steady_ns();
        QKeyEvent down(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(view, &down);
        QElapsedTimer waited;
        waited.start();
        while (arrived_ns == 0 && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (arrived_ns != 0)
            latencies_ms.push_back(double(arrived_ns - pressed) / 1e6);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(view, &up);
        // Keys as a person types them, not back to back.
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 5)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    stop = true;
    reader.join();
    std::sort(latencies_ms.begin(), latencies_ms.end());
    if (latencies_ms.empty()) {
        std::printf("keys: no byte arrived\n");
        return 1;
    }
    std::printf("keys: %zu of %d presses on the wire | key to wire median %.3f ms, 99th percentile %.3f ms, largest "
                "%.3f ms\n",
                latencies_ms.size(), presses, latencies_ms[latencies_ms.size() / 2],
                latencies_ms[std::min(latencies_ms.size() - 1, latencies_ms.size() * 99 / 100)], latencies_ms.back());
    window.connection_widget->connect_button->click();
    return latencies_ms.size() == size_t(presses) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    const QByteArray kind = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (kind == "shell" || kind == "feed" || kind == "keys") {
        EventTimingApplication application(argc, argv);
        TemporarySettingsStore store;
        const qint64 megabytes = argc > 2 ? std::max<qint64>(1, QByteArray(argv[2]).toLongLong()) : 32;
        if (kind == "shell")
            return run_shell(megabytes, argc > 3 && QByteArray(argv[3]) == "text");
        if (kind == "feed")
            return run_feed(megabytes);
        return run_keys();
    }
    if (argc > 1) {
        std::printf("usage: bench_terminal_page [shell [MiB] [text] | feed [MiB] | keys]\n");
        return 2;
    }
    // Each case in a process of its own, so memory figures do not mix.
    int failures = 0;
    const QStringList cases[] = {{QStringLiteral("shell"), QStringLiteral("32")},
                                 {QStringLiteral("shell"), QStringLiteral("32"), QStringLiteral("text")},
                                 {QStringLiteral("feed"), QStringLiteral("32")},
                                 {QStringLiteral("keys")}};
    for (const QStringList &arguments : cases)
        failures += QProcess::execute(QString::fromLocal8Bit(argv[0]), arguments) != 0;
    return failures == 0 ? 0 : 1;
}
