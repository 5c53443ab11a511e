// Floods that once froze the logs, through the real window shown offscreen:
//
// - no-lf: a pseudo-terminal device sends 100 MB of CSV text that never has a
//   line feed, at full speed, with the Text page in front; then the Hex page
//   comes to the front.
// - long-line, nul-lines, separators: the logs hold a 10 MB single line, 4 MB
//   of lines full of NULs, or 4 MB of text with U+2028 and U+2029 in it; then
//   the window is made narrower, so every line wraps again.
//
// For each step: the largest lateness of a 10 ms timer on the GUI thread, the
// time until both logs have every line wrapped, and the peak resident memory
// of the process. Each case runs in a fresh process so memory figures do not
// mix.

#include "app/serial_terminal.h"
#include "session/terminal_session.h"
#include "panels/connection_widget.h"
#include "links/link_session.h"
#include "logs/log_view.h"

#include "../tests/link_peers.h"
#include "../tests/test_support.h"
#include "bench_support.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <thread>

namespace {

constexpr qint64 megabyte = 1024 * 1024;


// Rows of a rising counter and two more numbers, with no line feed at all.
QByteArray csv_without_line_feeds(qint64 size)
{
    QByteArray text;
    text.reserve(int(size + 64));
    for (qint64 n = 0; text.size() < size; ++n)
        text += QByteArray::number(n) + ',' + QByteArray::number((n * 7919) % 1000) + ','
                + QByteArray::number((n * 104729) % 1000000) + ';';
    text.truncate(int(size));
    return text;
}

QByteArray nul_lines(qint64 size)
{
    QByteArray text;
    const QByteArray line = QByteArray(200, '\0') + "\n";
    while (text.size() < size)
        text += line;
    return text;
}

// Words with a line separator now and then and a paragraph separator less
// often: both need a full layout.
QByteArray separator_text(qint64 size)
{
    QByteArray text;
    const QByteArray line_separator = QString(QChar(0x2028)).toUtf8();
    const QByteArray paragraph_separator = QString(QChar(0x2029)).toUtf8();
    for (qint64 n = 0; text.size() < size; ++n) {
        text += "word" + QByteArray::number(n) + ' ';
        if (n % 7 == 6)
            text += line_separator;
        if (n % 400 == 399)
            text += paragraph_separator;
    }
    return text;
}

// Runs the event loop until `done` holds, timing the GUI thread's 10 ms timer.
struct Step
{
    double seconds = 0;
    double worst_lateness_ms = 0;
};

Step run_until(const std::function<void()> &start, const std::function<bool()> &done)
{
    QElapsedTimer since_tick;
    qint64 worst_ns = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    QEventLoop loop;
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        worst_ns = std::max(worst_ns, since_tick.nsecsElapsed() - 10'000'000);
        since_tick.restart();
        if (done())
            loop.quit();
    });
    QTimer::singleShot(600'000, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    since_tick.start();
    ticker.start();
    // Whatever `start` does runs on the GUI thread and counts as lateness.
    QTimer::singleShot(0, &loop, start);
    loop.exec();
    return {clock.nsecsElapsed() / 1e9, worst_ns / 1e6};
}

void report(const char *name, const char *step, const Step &result, bool complete)
{
    std::printf("%-10s %-34s timer late by at most %6.0f ms | %7.2f s until wrapped | peak memory %6.0f MB%s\n", name,
                step, result.worst_lateness_ms, result.seconds, peak_resident_mb(), complete ? "" : " | NOT COMPLETE");
    std::fflush(stdout);
}

bool both_wrapped(const SerialTerminal &window)
{
    return window.text_box->layout_complete() && window.hex_box->layout_complete();
}

int run_no_line_feed(qint64 size)
{
    const QByteArray payload = csv_without_line_feeds(size);
    SerialTerminal window(offline_update_options());
    window.resize(1000, 700);
    window.show();
    QCoreApplication::processEvents();
    ConnectionWidget *panel = window.connection_widget;
    PseudoTerminal device;
    if (!open_serial_in_panel(panel, device.slave_path))
        return 1;
    qint64 shown = 0;
    qint64 largest_chunk = 0;
    QObject::connect(panel->link_session, &LinkSession::chunk_span_received, &window, [&](const ChunkSpan &chunks) {
        for (const QByteArray &chunk : chunks.to_list()) {
            shown += chunk.size();
            largest_chunk = std::max<qint64>(largest_chunk, chunk.size());
        }
    });
    std::thread peer;
    // A pseudo-terminal outruns any serial line; the reader waits when the
    // window falls behind, and the pseudo-terminal holds the writer back.
    const Step received = run_until([&] { peer = std::thread([&] { device.write_all(payload); }); },
                                    [&] { return shown >= payload.size() && window.text_box->layout_complete(); });
    peer.join();
    std::printf("no-lf      %.1f of %lld MB shown\n", double(shown) / megabyte, size / megabyte);
    const bool all_shown = window.text_box->end_position() == payload.size()
                           && window.hex_box->end_position() == 3 * payload.size();
    report("no-lf", qPrintable(QStringLiteral("%1 MB, Text page in front").arg(size / megabyte)), received, all_shown);
    std::printf("no-lf      largest chunk %.1f MB\n", double(largest_chunk) / megabyte);
    const Step hex = run_until([&] { window.text_tab_widget->setCurrentIndex(1); }, [&] { return both_wrapped(window); });
    report("no-lf", "Hex page to the front", hex, both_wrapped(window));
    panel->connect_button->click();
    return all_shown ? 0 : 1;
}

int run_resize(const char *name, const QByteArray &payload)
{
    SerialTerminal window(offline_update_options());
    window.resize(1000, 700);
    window.show();
    QCoreApplication::processEvents();
    // Slices of 16 KB, one per turn of the event loop, as the connection
    // panel hands them on.
    qint64 fed = 0;
    QTimer feeder;
    feeder.setInterval(0);
    QObject::connect(&feeder, &QTimer::timeout, &window, [&] {
        window.session->append({payload.mid(int(fed), 16 * 1024)});
        fed += 16 * 1024;
        if (fed >= payload.size())
            feeder.stop();
    });
    const Step received = run_until([&] { feeder.start(); },
                                    [&] { return fed >= payload.size() && window.text_box->layout_complete(); });
    report(name, qPrintable(QStringLiteral("%1 MB received").arg(double(payload.size()) / megabyte, 0, 'f', 1)), received,
           window.text_box->layout_complete());
    const Step narrower = run_until([&] { window.resize(700, 700); }, [&] { return window.text_box->layout_complete(); });
    report(name, "window made narrower", narrower, window.text_box->layout_complete());
    const Step hex = run_until([&] { window.text_tab_widget->setCurrentIndex(1); }, [&] { return both_wrapped(window); });
    report(name, "Hex page to the front", hex, both_wrapped(window));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2) {
        QApplication application(argc, argv);
        const QString name = QString::fromLocal8Bit(argv[1]);
        const qint64 megabytes = argc >= 3 ? QByteArray(argv[2]).toLongLong() : 0;
        if (name == QLatin1String("no-lf"))
            return run_no_line_feed((megabytes > 0 ? megabytes : 100) * megabyte);
        if (name == QLatin1String("long-line"))
            return run_resize("long-line", csv_without_line_feeds((megabytes > 0 ? megabytes : 10) * megabyte));
        if (name == QLatin1String("nul-lines"))
            return run_resize("nul-lines", nul_lines((megabytes > 0 ? megabytes : 4) * megabyte));
        if (name == QLatin1String("separators"))
            return run_resize("separators", separator_text((megabytes > 0 ? megabytes : 4) * megabyte));
        std::printf("unknown case %s\n", argv[1]);
        return 2;
    }
    int failures = 0;
    for (const char *name : {"long-line", "nul-lines", "separators", "no-lf"})
        failures += QProcess::execute(QString::fromLocal8Bit(argv[0]), {QString::fromLatin1(name)}) != 0;
    return failures == 0 ? 0 : 1;
}
