// A day at the bench, compressed: what a long session of short CSV lines
// costs in memory and on disk, through the real window shown offscreen.
//
// Usage: bench_day_session [megabytes] [text|hex|chart] [times]
//   Without a page it runs Text and Chart, each in a process of its own.
//   Default: 256 MB. With `times`, "Show Receive Times" is on, and at the end
//   the log in front is searched for a term it does not hold (the whole log,
//   on the window's thread in slices, as a log with times is searched).
//
// A thread plays a serial device behind a pseudo-terminal sending
// `123,456,789` CR LF lines with rising numbers; the serial read hands each
// line over as one chunk, so every line is one chunk, one journal record and
// one chart row. Every 32 MiB it reports the resident memory, the journal's
// bytes on disk against the bytes received, the time per chunk over the
// step and the GUI thread's CPU time per chunk over it (less dependent on
// what else the machine runs); at the end the growth of memory per MB received over the whole run
// and over its second half, and the largest lateness of a 10 ms timer on the
// GUI thread.

#include "app/serial_terminal.h"
#include "app/window_menus.h"
#include "logs/log_view.h"
#include "session/terminal_session.h"
#include "panels/connection_widget.h"
#include "links/link_session.h"
#include "panels/chart_widget.h"

#include "../tests/link_peers.h"
#include "../tests/test_support.h"
#include "bench_support.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QProcess>
#include <QTabWidget>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr qint64 mib = 1024 * 1024;

// About a mebibyte of lines like `123,456,789` CR LF, numbers rising.
QByteArray next_piece(qint64 &counter)
{
    QByteArray piece;
    piece.reserve(int(mib) + 16);
    while (piece.size() < mib) {
        const qint64 n = counter++;
        piece += QByteArray::number(100 + n % 900) + ',' + QByteArray::number(100 + (n / 900) % 900) + ','
                 + QByteArray::number(100 + (n / 810000) % 900) + "\r\n";
    }
    return piece;
}

int run_case(qint64 megabytes, const QByteArray &page, bool times)
{
    TemporarySettingsStore settings;
    SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
    window.resize(1000, 800);
    window.menus->receive_times_action->setChecked(times);
    const bool chart_in_front = page == "chart";
    LogView *front_log = page == "hex" ? window.hex_box : window.text_box;
    if (chart_in_front)
        window.text_tab_widget->setCurrentWidget(window.chart_widget);
    else
        window.text_tab_widget->setCurrentIndex(page == "hex" ? 1 : 0);
    window.show();
    QCoreApplication::processEvents();
    ConnectionWidget *panel = window.connection_widget;
    PseudoTerminal device;
    if (!open_serial_in_panel(panel, device.slave_path)) {
        std::printf("cannot open the pseudo-terminal\n");
        return 1;
    }

    const qint64 total = megabytes * mib;
    std::atomic<bool> stop{false};
    std::atomic<qint64> shown{0};
    std::thread peer([&] {
        qint64 counter = 0;
        qint64 sent = 0;
        while (sent < total && !stop.load()) {
            // A pseudo-terminal outruns any serial line many times over; kept
            // within a few MiB of the window, the device never makes the link
            // drop what the window cannot take, which is not what this measures.
            while (sent - shown.load() > 4 * mib && !stop.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const QByteArray piece = next_piece(counter);
            if (!device.write_all(piece))
                return;
            sent += piece.size();
        }
    });

    std::printf("%s in front%s, %lld MB of 13-byte lines through a pseudo-terminal, load average %.2f\n", page.constData(),
                times ? ", receive times shown" : "", megabytes, load_average());
    std::printf("  received MB | resident MB | journal on disk MB (per MB received) | us per chunk over the step | GUI thread CPU us per chunk\n");
    const double memory_before = resident_mb();
    double memory_at_half = 0;
    qint64 received_at_half = 0;
    qint64 received = 0;
    qint64 chunks = 0;
    qint64 step_chunks = 0;
    qint64 next_report = 32 * mib;
    QElapsedTimer step_clock;
    step_clock.start();
    double step_cpu = thread_cpu_seconds();
    QElapsedTimer whole;
    whole.start();
    QEventLoop loop;
    // After the window has shown the batch; a list of the chunks would
    // cost a copy of each.
    QObject::connect(window.session, &TerminalSession::chunks_recorded, &loop, [&](const ChunkSpan &batch) {
        received += batch.byte_count();
        shown = received;
        chunks += batch.size();
        step_chunks += batch.size();
        if (received_at_half == 0 && 2 * received >= total) {
            memory_at_half = resident_mb();
            received_at_half = received;
        }
        if (received >= next_report || received >= total) {
            const double disk_mb = double(window.session->journal().disk_bytes()) / 1e6;
            const double cpu = thread_cpu_seconds();
            std::printf("  %11.0f | %11.1f | %8.1f (%.3f) | %.2f | %.2f\n", double(received) / 1e6, resident_mb(), disk_mb,
                        disk_mb / (double(received) / 1e6), double(step_clock.nsecsElapsed()) / 1e3 / double(step_chunks),
                        (cpu - step_cpu) * 1e6 / double(step_chunks));
            std::fflush(stdout);
            step_clock.restart();
            step_cpu = cpu;
            step_chunks = 0;
            next_report += 32 * mib;
        }
        if (received >= total)
            loop.quit();
    });
    GuiTimerLateness lateness;
    auto *application = static_cast<EventTimingApplication *>(QCoreApplication::instance());
    application->start_timing();
    lateness.start();
    QTimer::singleShot(1'800'000, &loop, &QEventLoop::quit);
    loop.exec();
    lateness.stop();
    application->stop_timing();
    stop = true;
    peer.join();

    const double memory_after = resident_mb();
    const double mb = double(received) / 1e6;
    std::printf("  load average now %.2f\n", load_average());
    std::printf("  %.0f MB in %.1f s (%.1f MB/s), %lld chunks; memory %+.3f MB per MB received (second half %+.3f); "
                "journal records %.3f bytes per byte; chart rows %lld, chart memory %.1f MB; "
                "timer late by at most %.0f ms; longest task %.1f ms (%s)\n",
                mb, whole.nsecsElapsed() / 1e9, mb / (whole.nsecsElapsed() / 1e9), chunks,
                (memory_after - memory_before) / mb,
                received_at_half > 0 ? (memory_after - memory_at_half) / (double(received - received_at_half) / 1e6) : 0.0,
                double(window.session->journal().stream_bytes()) / double(window.session->journal().byte_count()),
                window.chart_widget->stored_points().column_count() > 0 ? window.chart_widget->stored_points().point_count(0) : 0,
                double(window.chart_widget->stored_points().memory_bytes()) / 1e6, lateness.worst_ms(),
                application->longest_ms(), application->longest_event().constData());
    std::printf("  status line: %s\n", qPrintable(panel->status_label->text()));
    if (times && !chart_in_front) {
        GuiTimerLateness search_lateness;
        application->start_timing();
        search_lateness.start();
        QElapsedTimer search_clock;
        search_clock.start();
        QEventLoop searching;
        QObject::connect(front_log, &LogView::search_finished, &searching, &QEventLoop::quit);
        QTimer::singleShot(1'800'000, &searching, &QEventLoop::quit);
        if (!front_log->start_search(QStringLiteral("not in the log")))
            searching.exec();
        const double seconds = search_clock.nsecsElapsed() / 1e9;
        search_lateness.stop();
        application->stop_timing();
        std::printf("  search of the whole log (%lld characters): %.1f s (%.0f MB of characters/s); timer late by at most %.0f ms; "
                    "longest task %.1f ms (%s)\n",
                    front_log->end_position(), seconds, double(front_log->end_position()) / 1e6 / seconds,
                    search_lateness.worst_ms(), application->longest_ms(), application->longest_event().constData());
    }
    std::fflush(stdout);
    panel->connect_button->click();
    return received >= total ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    if (argc > 2) {
        EventTimingApplication application(argc, argv);
        return run_case(megabytes, QByteArray(argv[2]), argc > 3 && QByteArray(argv[3]) == "times");
    }
    int failures = 0;
    for (const char *page : {"text", "chart"})
        failures += QProcess::execute(QString::fromLocal8Bit(argv[0]),
                                      {QString::number(megabytes), QString::fromLatin1(page)})
                    != 0;
    return failures == 0 ? 0 : 1;
}
