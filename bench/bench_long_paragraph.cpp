// One paragraph of hundreds of megabytes through the real window: a device
// that never sends a line feed, over loopback TCP (chunks of at most 1 KB).
//
// Usage: bench_long_paragraph [megabytes] [rtl]   (default 256)
//   rtl: Hebrew and Arabic words mixed with numbers instead of CSV, sent at
//   0.5 MB/s, as a device reporting in a right-to-left language would.
//
// A server thread sends CSV text with a rising counter and no line feed at
// all; the window, shown offscreen with the Text page in front, shows every
// chunk in both logs. Every 32 MB it reports the resident memory and the
// time per chunk. At the end: the memory grown per MB received over the
// whole run and over its second half, the largest lateness of a 10 ms timer
// on the GUI thread, and the same while the log is read back: scrolled to
// its start, to its middle, searched for a term, and a megabyte copied.

#include "app/serial_terminal.h"
#include "session/terminal_session.h"
#include "panels/connection_widget.h"
#include "logs/log_view.h"

#include "../tests/link_peers.h"
#include "../tests/test_support.h"
#include "bench_support.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

constexpr qint64 mib = 1024 * 1024;

// Rows of a rising counter and two more numbers, ended by ';', never by a
// line feed.
QByteArray next_piece(qint64 &counter)
{
    QByteArray piece;
    piece.reserve(int(mib) + 64);
    while (piece.size() < mib) {
        const qint64 n = counter++;
        piece += QByteArray::number(n) + ',' + QByteArray::number((n * 7919) % 1000) + ','
                 + QByteArray::number((n * 104729) % 1000000) + ';';
    }
    return piece;
}

// Words of two right-to-left scripts between numbers and Latin units, never
// a line feed.
QByteArray next_mixed_script_piece(qint64 &counter)
{
    QByteArray piece;
    piece.reserve(int(mib) + 64);
    while (piece.size() < mib) {
        const qint64 n = counter++;
        piece += "\xD7\x98\xD7\x9E\xD7\xA4\xD7\xA8\xD7\x98\xD7\x95\xD7\xA8\xD7\x94 " + QByteArray::number(n % 1000)
                 + " C \xD8\xA7\xD9\x84\xD8\xB6\xD8\xBA\xD8\xB7 (" + QByteArray::number((n * 7919) % 100000) + " hPa); ";
    }
    return piece;
}

// Runs `act` and the event loop until `done` holds; returns the seconds it
// took and the GUI timer's worst lateness in `late_ms`.
double timed(const std::function<void()> &act, const std::function<bool()> &done, double &late_ms)
{
    GuiTimerLateness lateness;
    QElapsedTimer timer;
    timer.start();
    lateness.start();
    act();
    QCoreApplication::processEvents();
    while (!done() && timer.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    lateness.stop();
    late_ms = lateness.worst_ms();
    return timer.nsecsElapsed() / 1e9;
}

int run(qint64 total, bool mixed_scripts)
{
    const qint64 report_step = std::max<qint64>(mib, total / 8);
    LoopbackServer server;
    SerialTerminal window(offline_update_options());
    window.resize(800, 800);
    window.show();
    QCoreApplication::processEvents();
    if (!open_tcp_in_panel(window.connection_widget, server.port) || !server.accept_client()) {
        std::printf("could not connect over loopback TCP\n");
        return 1;
    }
    std::printf("%lld MB of %s without a line feed over loopback TCP; journal %s\n", total / mib,
                mixed_scripts ? "Hebrew and Arabic words between numbers" : "CSV text",
                window.session->journal().on_disk() ? "on disk" : qPrintable(window.session->journal().failure()));
    const double rss_empty = resident_mb();
    std::printf("RSS with the window shown and empty logs: %.0f MB\n", rss_empty);
    std::printf("received MB   RSS MB   us/chunk (last step)   chunks\n");

    std::atomic<bool> stop{false};
    std::thread sender([&] {
        qint64 counter = 0;
        QElapsedTimer pace;
        pace.start();
        for (qint64 sent = 0; sent < total && !stop;) {
            QByteArray piece = mixed_scripts ? next_mixed_script_piece(counter) : next_piece(counter);
            piece.truncate(int(std::min<qint64>(piece.size(), total - sent)));
            if (!mixed_scripts) {
                if (!server.send_all(piece))
                    break;
                sent += piece.size();
                continue;
            }
            // 0.5 MB/s, in pieces of 16 KiB.
            for (int at = 0; at < piece.size() && !stop; at += 16 * 1024) {
                if (!server.send_all(piece.mid(at, 16 * 1024)))
                    return;
                sent += std::min(16 * 1024, piece.size() - at);
                const qint64 due_ms = sent * 1000 / (512 * 1024);
                while (pace.elapsed() < due_ms && !stop)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    });

    auto *timing = static_cast<EventTimingApplication *>(QCoreApplication::instance());
    timing->start_timing();
    GuiTimerLateness lateness;
    lateness.start();
    QElapsedTimer whole;
    whole.start();
    double rss_half = 0;
    double rss_first_step = 0;
    receive_until(window.session->journal(), total, report_step, [&](qint64 threshold, qint64 bytes, qint64 chunks, double us) {
        const double rss = resident_mb();
        if (rss_first_step == 0)
            rss_first_step = rss;
        if (threshold == total / 2)
            rss_half = rss;
        std::printf("%11lld   %6.0f   %22.2f   %lld\n", bytes / mib, rss, us, chunks);
        std::fflush(stdout);
    });
    // The text log catches up with its wrapping.
    while (!window.text_box->layout_complete() && whole.elapsed() < 1200000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    lateness.stop();
    const double seconds = whole.nsecsElapsed() / 1e9;
    const double rss_end = resident_mb();
    stop = true;
    server.shut_down_client();
    sender.join();
    window.connection_widget->connect_button->click();
    QCoreApplication::processEvents();

    const double received_mb = double(window.session->journal().byte_count()) / mib;
    std::printf("received %.0f MB in %lld chunks (%.0f bytes each on average) in %.1f s\n", received_mb,
                window.session->journal().chunk_count(), double(window.session->journal().byte_count()) / double(std::max<qint64>(1, window.session->journal().chunk_count())),
                seconds);
    std::printf("RSS growth per MB received: %.3f MB over the whole run, %.3f MB over the second half\n",
                (rss_end - rss_empty) / std::max(1.0, received_mb), (rss_end - rss_half) / std::max(1.0, received_mb / 2));
    std::printf("GUI timer worst lateness while receiving: %.1f ms; longest task %.1f ms (%s)\n", lateness.worst_ms(),
                timing->longest_ms(), timing->longest_event().constData());
    std::printf("text log: %lld paragraphs, %lld lines, %lld characters; hex log: %lld paragraphs\n",
                window.text_box->paragraph_count(), window.text_box->line_count(), window.text_box->end_position(),
                window.hex_box->paragraph_count());

    // Reading it back: the start, the middle, a search and a copy.
    LogView *log = window.text_box;
    QScrollBar *bar = log->verticalScrollBar();
    double late_ms = 0;
    double took = timed([&] { bar->triggerAction(QAbstractSlider::SliderToMinimum); }, [] { return true; }, late_ms);
    std::printf("scrolled to the start: %.2f s, GUI timer worst lateness %.1f ms, RSS %.0f MB\n", took, late_ms, resident_mb());
    took = timed([&] { bar->setValue(bar->maximum() / 2); }, [] { return true; }, late_ms);
    std::printf("scrolled to the middle: %.2f s, GUI timer worst lateness %.1f ms, first line shown: \"%s...\", RSS %.0f MB\n",
                took, late_ms, qPrintable(log->text_between(log->position_at(QPoint(5, 5)), log->position_at(QPoint(5, 5)) + 24)),
                resident_mb());
    took = timed([&] { window.search_in_log(log, QStringLiteral("99999,")); }, [&] { return !log->search_running(); }, late_ms);
    std::printf("search of the text log: %.1f s, GUI timer worst lateness %.1f ms, RSS %.0f MB\n", took, late_ms, resident_mb());
    QElapsedTimer copying;
    copying.start();
    const qint64 middle = log->end_position() / 2;
    log->select(middle, middle + mib);
    log->copy();
    const qint64 copied = QApplication::clipboard()->text().size();
    std::printf("copy of 1 M characters from the middle: %lld characters in %.2f s, RSS %.0f MB\n", copied,
                copying.nsecsElapsed() / 1e9, resident_mb());
    log->set_cursor_position(log->end_position());
    QCoreApplication::processEvents();
    std::printf("longest task over the whole run: %.1f ms (%s)\n", timing->longest_ms(), timing->longest_event().constData());
    std::printf("RSS at the end: %.0f MB (anonymous %.0f MB)\n", resident_mb(), anonymous_mb());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The journal, the settings and the history go to a folder of their own.
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EventTimingApplication application(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    return run(megabytes * mib, argc > 2 && QByteArray(argv[2]) == "rtl");
}
