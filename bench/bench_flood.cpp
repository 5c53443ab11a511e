// A device that floods the real window, over a loopback TCP connection and
// over a pseudo-terminal, opened through the Connection page.
//
// Payloads: 4 MB of lines like "123,456,789" CR LF whose first number counts
// the lines, and 1 MB of random bytes; for comparison, 4 MB of the same lines
// with a word in the middle ("123,x,789"), which the chart does not plot.
// For each: MB/s until every byte shows in both logs, CPU seconds per MB,
// memory growth per MB, the largest lateness of a 10 ms timer on the GUI
// thread during the burst, and whether every byte shows, in order.
//
// The lines through the pseudo-terminal run once more with the Chart page in
// front instead of the Text page.
//
// Each case runs in a fresh process so memory figures do not mix.

#include "logs/log_view.h"
#include "app/serial_terminal.h"
#include "panels/connection_widget.h"
#include "links/link_session.h"
#include "panels/chart_widget.h"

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
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <random>
#include <sys/resource.h>
#include <thread>

namespace {

constexpr qint64 megabyte = 1024 * 1024;

// With `plotted` false the middle field is not a number, so the chart
// rejects every row: that separates the logs' cost from the chart's.
QByteArray counted_lines(qint64 size, bool plotted)
{
    QByteArray lines;
    lines.reserve(int(size + 64));
    for (qint64 n = 0; lines.size() < size; ++n)
        lines += QByteArray::number(n) + ',' + (plotted ? QByteArray::number((n * 7919) % 1000) : QByteArray("x"))
                 + ',' + QByteArray::number((n * 104729) % 1000000) + "\r\n";
    return lines;
}

QByteArray random_bytes(qint64 size)
{
    std::mt19937 generator(20240115);
    QByteArray bytes(int(size), Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(generator() & 0xFF);
    return bytes;
}


double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QString without(QString text, const QString &characters)
{
    for (const QChar character : characters)
        text.remove(character);
    return text;
}

int run_case(const QString &link, const QString &payload_kind, bool chart_in_front)
{
    const QByteArray payload = payload_kind == QLatin1String("random")
                                   ? random_bytes(megabyte)
                                   : counted_lines(4 * megabyte, payload_kind == QLatin1String("lines"));
    SerialTerminal window(offline_update_options());
    if (chart_in_front)
        window.text_tab_widget->setCurrentWidget(window.chart_widget);
    window.show();
    QCoreApplication::processEvents();
    ConnectionWidget *panel = window.connection_widget;

    LoopbackServer server;
    PseudoTerminal device;
    if (link == QLatin1String("tcp")) {
        panel->tcp_radio->click();
        panel->tcp_address_edit->setText(QStringLiteral("127.0.0.1"));
        panel->tcp_port_edit->setText(QString::number(server.port));
        panel->connect_button->click();
        if (!server.accept_client()) {
            std::printf("%s\n", qPrintable(panel->status_label->text()));
            return 1;
        }
    } else if (!open_serial_in_panel(panel, device.slave_path)) {
        return 1;
    }

    qint64 shown = 0;
    // Resident memory once half the payload is shown: growth over the second
    // half leaves out one-time costs such as fonts loaded for the first
    // characters of a script.
    double memory_at_half = 0;
    qint64 shown_at_half = 0;
    qint64 chunk_count = 0;
    qint64 batch_count = 0;
    QEventLoop loop;
    QObject::connect(panel->link_session, &LinkSession::chunks_received, &loop, [&](const QList<QByteArray> &chunks) {
        ++batch_count;
        chunk_count += chunks.size();
        for (const QByteArray &chunk : chunks)
            shown += chunk.size();
        if (shown_at_half == 0 && 2 * shown >= payload.size()) {
            memory_at_half = resident_mb();
            shown_at_half = shown;
        }
        if (shown >= payload.size())
            loop.quit();
    });

    GuiTimerLateness lateness;
    QTimer::singleShot(300'000, &loop, &QEventLoop::quit);

    const double memory_before = resident_mb();
    const double anonymous_before = anonymous_mb();
    const double cpu_before = cpu_seconds();
    QElapsedTimer clock;
    clock.start();
    lateness.start();
    std::thread peer([&] {
        if (link == QLatin1String("tcp"))
            server.send_all(payload);
        else
            device.write_all(payload);
    });
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    lateness.stop();
    const double cpu = cpu_seconds() - cpu_before;
    const double memory_after = resident_mb();
    const double anonymous_after = anonymous_mb();
    peer.join();

    const double mb = double(payload.size()) / double(megabyte);
    const bool hex_complete = without(window.hex_box->to_plain_text(), QStringLiteral("\t\n"))
                              == QString::fromLatin1(payload.toHex().toUpper());
    bool text_complete = true;
    if (payload_kind != QLatin1String("random"))
        text_complete = without(window.text_box->to_plain_text(), QStringLiteral("\r\n"))
                        == without(QString::fromLatin1(payload), QStringLiteral("\r\n"));

    std::printf("%-4s %-6s %-12s %5.2f MB in %6.2f s = %6.2f MB/s | CPU %5.2f s/MB | memory %+6.1f MB/MB (second half %+5.1f, without mapped files %+5.1f) | "
                "timer late by at most %4.0f ms | %lld chunks in %lld batches | every byte in order: %s\n",
                qPrintable(link), qPrintable(payload_kind), chart_in_front ? "chart front" : "text front", mb, seconds, mb / seconds, cpu / mb,
                (memory_after - memory_before) / mb,
                (memory_after - memory_at_half) / (double(payload.size() - shown_at_half) / double(megabyte)),
                (anonymous_after - anonymous_before) / mb,
                lateness.worst_ms(), chunk_count, batch_count,
                hex_complete && text_complete && shown == payload.size() ? "yes" : "NO");
    std::fflush(stdout);
    panel->connect_button->click();
    return hex_complete && text_complete ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4) {
        QApplication application(argc, argv);
        return run_case(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                        QByteArray(argv[3]) == "chart");
    }
    int failures = 0;
    const auto run = [&](const char *link, const char *payload, const char *page) {
        failures += QProcess::execute(QString::fromLocal8Bit(argv[0]),
                                      {QString::fromLatin1(link), QString::fromLatin1(payload), QString::fromLatin1(page)})
                    != 0;
    };
    for (const char *link : {"tcp", "pty"})
        for (const char *payload : {"lines", "random", "words"})
            run(link, payload, "text");
    // The rows that the chart plots, with the Chart page in front: the flood
    // must go in nearly as fast as with the chart out of view.
    run("pty", "lines", "chart");
    return failures == 0 ? 0 : 1;
}
