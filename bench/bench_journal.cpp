// A long session through the real window: gigabytes over loopback TCP, both
// logs complete and backed by the session journal.
//
// Usage: bench_journal [megabytes] [lines|random]
//   Without a kind it runs both, each in a process of its own so one's freed
//   memory does not hide the other's growth. Default: 2048 MB each.
//
// A server thread sends `123,456,789` CR LF lines with rising numbers (or
// random bytes) through a loopback TCP connection opened in the Connection
// page; the window shows every chunk in both logs (the Text page in front,
// the hex log out of view). Every 256 MB it reports the resident memory and
// the time per chunk over the last 256 MB; at the end the ratio of the last
// to the first of those, a search of each log over everything received, and
// the largest lateness of a 10 ms timer on the GUI thread while receiving
// and while searching.

#include "app/serial_terminal.h"
#include "session/terminal_session.h"
#include "panels/connection_widget.h"
#include "logs/log_view.h"

#include "../tests/link_peers.h"
#include "../tests/test_support.h"
#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>

#include <atomic>
#include <malloc.h>
#include <cstdio>
#include <thread>

namespace {

constexpr qint64 mib = 1024 * 1024;

QByteArray next_piece(bool random_bytes, qint64 &counter, QRandomGenerator &random)
{
    QByteArray piece;
    piece.reserve(int(mib) + 64);
    if (random_bytes) {
        piece.resize(int(mib));
        random.fillRange(reinterpret_cast<quint32 *>(piece.data()), piece.size() / 4);
        return piece;
    }
    while (piece.size() < mib) {
        const qint64 n = counter++;
        piece += QByteArray::number(n % 1000) + ',' + QByteArray::number((n / 1000) % 1000) + ','
                 + QByteArray::number((n / 1000000) % 1000) + "\r\n";
    }
    return piece;
}

// Searches one log over all it holds; returns seconds, and the GUI timer's
// worst lateness during it in `late_ms`.
double search_seconds(SerialTerminal &window, LogView *log, const QString &term, double &late_ms)
{
    GuiTimerLateness lateness;
    QElapsedTimer timer;
    timer.start();
    lateness.start();
    window.search_in_log(log, term);
    while (log->search_running())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    lateness.stop();
    late_ms = lateness.worst_ms();
    return timer.nsecsElapsed() / 1e9;
}

int run(qint64 total, bool random_bytes)
{
    // Every 256 MB; smaller runs report eight times.
    const qint64 report_step = std::min(256 * mib, std::max<qint64>(mib, total / 8));
    LoopbackServer server;
    SerialTerminal window(offline_update_options());
    window.resize(800, 800);
    window.show();
    QCoreApplication::processEvents();
    if (!open_tcp_in_panel(window.connection_widget, server.port) || !server.accept_client()) {
        std::printf("could not connect over loopback TCP\n");
        return 1;
    }
    std::printf("%s, %lld MB; journal %s\n", random_bytes ? "random bytes" : "lines like 123,456,789 CR LF",
                total / mib, window.session->journal().on_disk() ? "on disk" : qPrintable(window.session->journal().failure()));
    std::printf("RSS with the window shown and empty logs: %.0f MB\n", resident_mb());
    std::printf("received MB   RSS MB   us/chunk (last step)   chunks\n");

    std::atomic<bool> stop{false};
    std::thread sender([&] {
        QRandomGenerator random(42);
        qint64 counter = 0;
        for (qint64 sent = 0; sent < total && !stop;) {
            QByteArray piece = next_piece(random_bytes, counter, random);
            piece.truncate(int(std::min<qint64>(piece.size(), total - sent)));
            if (!server.send_all(piece))
                break;
            sent += piece.size();
        }
    });

    auto *timing = static_cast<EventTimingApplication *>(QCoreApplication::instance());
    timing->start_timing();
    GuiTimerLateness lateness;
    lateness.start();
    double first_step_us = 0;
    double last_step_us = 0;
    double peak_rss = 0;
    receive_until(window.session->journal(), total, report_step, [&](qint64, qint64 bytes, qint64 chunks, double us) {
        if (first_step_us == 0)
            first_step_us = us;
        last_step_us = us;
        peak_rss = std::max(peak_rss, resident_mb());
        std::printf("%11lld   %6.0f   %22.2f   %lld\n", bytes / mib, resident_mb(), us, chunks);
        std::fflush(stdout);
    });
    lateness.stop();
    stop = true;
    server.shut_down_client();
    sender.join();
    window.connection_widget->connect_button->click();
    QCoreApplication::processEvents();

    std::printf("late/early time per chunk: %.2f (%.2f us late, %.2f us early)\n", last_step_us / std::max(1e-9, first_step_us),
                last_step_us, first_step_us);
    std::printf("GUI timer worst lateness while receiving: %.1f ms; longest task %.1f ms (%s)\n", lateness.worst_ms(),
                timing->longest_ms(), timing->longest_event().constData());
    std::printf("text log: %lld paragraphs, %lld lines; hex log: %lld paragraphs\n", window.text_box->paragraph_count(),
                window.text_box->line_count(), window.hex_box->paragraph_count());

    // The end of the text log, by the scroll bar, however many lines it has.
    QScrollBar *bar = window.text_box->verticalScrollBar();
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QCoreApplication::processEvents();
    const bool end_shown = window.text_box->viewport()->rect().contains(window.text_box->cursor_rect(window.text_box->end_position()));
    std::printf("text log height %lld px, scroll bar range %d: its end %s the last line\n",
                window.text_box->scroll_offset_limit() + window.text_box->viewport()->height(), bar->maximum(),
                end_shown ? "shows" : "does NOT show");
    std::printf("RSS before searching: %.0f MB (heap in use %.0f MB)\n", resident_mb(), mallinfo2().uordblks / 1048576.0);
    double late_ms = 0;
    const double text_seconds = search_seconds(window, window.text_box, QStringLiteral("999,"), late_ms);
    std::printf("search of the text log: %.1f s, GUI timer worst lateness %.1f ms, last match in paragraph %lld; RSS %.0f MB\n",
                text_seconds, late_ms, window.text_box->last_found_paragraph(), resident_mb());
    window.text_tab_widget->setCurrentWidget(window.hex_tab);
    const double hex_seconds = search_seconds(window, window.hex_box, QStringLiteral("0D\t0A"), late_ms);
    std::printf("search of the hex log: %.1f s, GUI timer worst lateness %.1f ms, last match in paragraph %lld; RSS %.0f MB\n",
                hex_seconds, late_ms, window.hex_box->last_found_paragraph(), resident_mb());
    std::printf("longest task over the whole run: %.1f ms (%s)\n", timing->longest_ms(), timing->longest_event().constData());
    peak_rss = std::max(peak_rss, resident_mb());
    std::printf("RSS after searching: %.0f MB (anonymous %.0f MB, heap in use %.0f MB, heap free %.0f MB); peak seen: %.0f MB\n", resident_mb(), anonymous_mb(), mallinfo2().uordblks / 1048576.0, mallinfo2().fordblks / 1048576.0, peak_rss);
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
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 2048;
    if (argc > 2)
        return run(megabytes * mib, QByteArray(argv[2]) == "random");
    for (const char *kind : {"lines", "random"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::number(megabytes), QString::fromLatin1(kind)});
        child.waitForFinished(-1);
        std::printf("\n");
    }
    return 0;
}
