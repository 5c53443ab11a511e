// A device that floods the real window, over a loopback TCP connection and
// over a pseudo-terminal, opened through the Connection page.
//
// Payloads: 4 MB of lines like "123,456,789" CR LF whose first number counts
// the lines, and 1 MB of random bytes; for comparison, 4 MB of the same lines
// with a word in the middle ("123,x,789"), which the chart does not plot; and
// 4 MiB of 13-byte lines "123,456,789" CR LF with rising numbers, the
// shortest rows a device sends in a flood, where the cost per chunk counts most;
// and 4 MiB of tab-separated rows with a unit beyond ASCII ("123\t456\t°C"),
// which the text log wraps without laying them out as it does ASCII.
// For each: MB/s until every byte shows in both logs, CPU seconds per MB,
// the GUI thread's CPU time per chunk, memory growth per MB, the largest
// lateness of a 10 ms timer on the GUI thread during the burst, how long after
// the device's last write the last line showed, whether every byte shows, in
// order, and the machine's load average at the start, which the figures
// depend on.
//
// The 13-byte lines run with each page in front: Text, Hex and Chart; the
// other lines through the pseudo-terminal once more with the Chart page in
// front.
//
// Usage: bench_flood                      every case
//        bench_flood short                the 13-byte lines with each page in front
//        bench_flood LINK PAYLOAD PAGE    one case (tcp|pty, lines|random|words|short|tabs, text|hex|chart)
//        bench_flood LINK PAYLOAD PAGE times
//                                         the same with "Show Receive Times" on
//        bench_flood LINK PAYLOAD PAGE escapes
//                                         the same with "Interpret Escape Sequences" on
//        bench_flood pty shell text escapes
//                                         32 MiB of a shell session's coloured output
//        bench_flood LINK lines PAGE rules
//                                         32 MiB of the lines, without rules and with 10
//                                         rules for the text log (a few colour some lines,
//                                         two show some in the status line), three runs
//                                         each, taking turns, and what the rules cost
//
// Each case runs in a fresh process so memory figures do not mix.

#include "logs/log_view.h"
#include "app/rule_runner.h"
#include "app/serial_terminal.h"
#include "app/window_menus.h"
#include "panels/connection_widget.h"
#include "links/link_session.h"
#include "panels/chart_widget.h"
#include "session/terminal_session.h"

#include "../tests/link_peers.h"
#include "../tests/test_support.h"
#include "bench_support.h"

#include <QAction>
#include <QColor>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <atomic>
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

// Lines of exactly 13 bytes, each number rising at its own pace.
QByteArray short_lines(qint64 size)
{
    QByteArray lines;
    lines.reserve(int(size + 16));
    for (qint64 n = 0; lines.size() < size; ++n)
        lines += QByteArray::number(100 + n % 900) + ',' + QByteArray::number(100 + (n / 900) % 900) + ','
                 + QByteArray::number(100 + (n / 810000) % 900) + "\r\n";
    lines.truncate(int(size));
    return lines;
}

// Tab-separated rows with a unit in Latin-1 letters, as UTF-8.
QByteArray tab_lines(qint64 size)
{
    QByteArray lines;
    lines.reserve(int(size + 32));
    for (qint64 n = 0; lines.size() < size; ++n)
        lines += QByteArray::number(100 + n % 900) + '\t' + QByteArray::number(100 + (n / 900) % 900) + "\t\xC2\xB0" "C\r\n";
    return lines;
}

// A shell session's output: coloured directory listings, a progress bar
// redrawn with CR and ESC [K, and coloured log lines.
QByteArray shell_session(qint64 size)
{
    QByteArray out;
    out.reserve(int(size + 256));
    for (qint64 n = 0; out.size() < size; ++n) {
        switch (n % 4) {
        case 0:
            out += "\x1b[0m\x1b[01;34mbuild\x1b[0m  \x1b[01;32mrun.sh\x1b[0m  src  \x1b[01;31mimage-" + QByteArray::number(n)
                   + ".tar.gz\x1b[0m\r\n";
            break;
        case 1:
            for (int percent = 0; percent <= 100; percent += 25)
                out += "\r\x1b[KDownloading " + QByteArray::number(percent) + "% [" + QByteArray(percent / 5, '#') + "]";
            out += "\r\n";
            break;
        case 2:
            out += "\x1b[0;32mI (" + QByteArray::number(n * 10) + ") wifi: connected to ap, rssi -" + QByteArray::number(n % 90)
                   + "\x1b[0m\r\n";
            break;
        default:
            out += "\x1b[0;33mW (" + QByteArray::number(n * 10) + ") heap: \x1b[1m" + QByteArray::number(n % 65536)
                   + "\x1b[22m bytes free\x1b[0m\r\n";
            break;
        }
    }
    out.truncate(int(size));
    return out;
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

QWidget *page_holding(QTabWidget *tabs, QWidget *content)
{
    for (int index = 0; index < tabs->count(); ++index)
        if (tabs->widget(index) == content || tabs->widget(index)->isAncestorOf(content))
            return tabs->widget(index);
    return nullptr;
}

QString without(QString text, const QString &characters)
{
    for (const QChar character : characters)
        text.remove(character);
    return text;
}

// The logs' text without the receive time before each line.
QString without_times(QString text)
{
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "),
                                         QRegularExpression::MultilineOption);
    return text.remove(time);
}

// Rules as an engineer sets them for a day of log: words a device prints
// when something goes wrong, and some that pick out rows of the flood.
QVector<LineRule> ten_rules()
{
    const auto rule = [](const char *expression, const char *colour, RuleAction action = RuleAction::none) {
        LineRule made;
        made.expression = QString::fromLatin1(expression);
        made.coloured = colour != nullptr;
        made.colour = colour ? QColor(QString::fromLatin1(colour)).rgb() & 0xFFFFFFu : 0;
        made.action = action;
        return made;
    };
    return {rule("ERROR", "yellow"),
            rule("WARN(ING)?", "orange"),
            rule("^OK$", "lightGreen"),
            rule("temp=\\d+", "cyan"),
            rule("(?i)fail", "red"),
            rule("^\\d+,999,", "yellow"),
            rule("timeout", nullptr, RuleAction::show_in_status),
            rule("\\bnan\\b", "violet"),
            rule(",\\d*00$", "lightBlue"),
            rule("^12345\\d,", nullptr, RuleAction::show_in_status)};
}

// The lines of the payload the rules act on, found one rule at a time.
qint64 lines_acted_on(const QByteArray &payload, const QVector<LineRule> &rules)
{
    QVector<QRegularExpression> acting;
    for (const LineRule &rule : rules) {
        if (rule.action != RuleAction::none)
            acting.append(QRegularExpression(rule.expression));
    }
    qint64 count = 0;
    for (const QByteArray &line : payload.split('\n')) {
        const QString text = QString::fromLatin1(line).remove(QLatin1Char('\r'));
        for (const QRegularExpression &expression : acting)
            count += expression.match(text).hasMatch();
    }
    return count;
}

int run_case(const QString &link, const QString &payload_kind, const QString &page, bool times, bool escapes,
             int rule_count = -1)
{
    const QByteArray payload = payload_kind == QLatin1String("random")  ? random_bytes(megabyte)
                               : payload_kind == QLatin1String("short") ? short_lines(4 * megabyte)
                               : payload_kind == QLatin1String("shell") ? shell_session(32 * megabyte)
                               : payload_kind == QLatin1String("tabs")  ? tab_lines(4 * megabyte)
                                                                        : counted_lines((rule_count >= 0 ? 32 : 4) * megabyte,
                                                                                        payload_kind == QLatin1String("lines"));
    const double load = load_average();
    TemporarySettingsStore settings;
    SerialTerminal window(offline_update_options());
    window.menus->receive_times_action->setChecked(times);
    window.menus->escape_sequences_action->setChecked(escapes);
    const QVector<LineRule> rules = ten_rules().mid(0, std::max(0, rule_count));
    window.rule_runner->set_rules(rules);
    qint64 acted = 0;
    QObject::connect(window.rule_runner, &RuleRunner::rule_acted, [&acted] { ++acted; });
    const qint64 expected_actions = rules.isEmpty() ? 0 : lines_acted_on(payload, rules);
    if (page == QLatin1String("chart"))
        window.text_tab_widget->setCurrentWidget(window.chart_widget);
    else if (page == QLatin1String("hex"))
        window.text_tab_widget->setCurrentWidget(page_holding(window.text_tab_widget, window.hex_box));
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
    // After the window has shown the batch; a list of the chunks would
    // cost a copy of each.
    QObject::connect(window.session, &TerminalSession::chunks_recorded, &loop, [&](const ChunkSpan &chunks) {
        ++batch_count;
        chunk_count += chunks.size();
        shown += chunks.byte_count();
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
    const double gui_cpu_before = thread_cpu_seconds();
    QElapsedTimer clock;
    clock.start();
    auto *application = static_cast<EventTimingApplication *>(QCoreApplication::instance());
    application->start_timing();
    lateness.start();
    std::atomic<qint64> written_ns{0};
    std::thread peer([&] {
        if (link == QLatin1String("tcp"))
            server.send_all(payload);
        else
            device.write_all(payload);
        written_ns = clock.nsecsElapsed();
    });
    loop.exec();
    // The actions of the last lines run after their batch.
    if (!rules.isEmpty()) {
        QElapsedTimer waiting;
        waiting.start();
        while (acted < expected_actions && waiting.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    lateness.stop();
    application->stop_timing();
    const double cpu = cpu_seconds() - cpu_before;
    const double gui_cpu = thread_cpu_seconds() - gui_cpu_before;
    const double memory_after = resident_mb();
    const double anonymous_after = anonymous_mb();
    peer.join();

    const double mb = double(payload.size()) / double(megabyte);
    const bool hex_complete = without(without_times(window.hex_box->to_plain_text()), QStringLiteral("\t\n"))
                              == QString::fromLatin1(payload.toHex().toUpper());
    bool text_complete = true;
    // The shell session's text leaves its sequences out or shows them; every
    // byte is in the hex log either way.
    if (payload_kind != QLatin1String("random") && payload_kind != QLatin1String("shell"))
        text_complete = without(without_times(window.text_box->to_plain_text()), QStringLiteral("\r\n"))
                        == without(QString::fromUtf8(payload), QStringLiteral("\r\n"));

    std::printf("%-4s %-6s %-5s front%s | load %4.2f | %5.2f MB in %6.2f s = %6.2f MB/s | CPU %5.3f s/MB | GUI thread %5.2f us/chunk | "
                "shown %5.2f s after the last write | memory %+6.1f MB/MB (second half %+5.1f, without mapped files %+5.1f) | "
                "timer late by at most %4.0f ms (longest task %.1f ms, %s) | %lld chunks in %lld batches | every byte in order: %s\n",
                qPrintable(link), qPrintable(payload_kind), qPrintable(page),
                rule_count == 0 ? ", no rules" : rule_count > 0 ? ", 10 rules" : times ? ", times" : escapes ? ", escapes" : "",
                load, mb, seconds, mb / seconds, cpu / mb,
                gui_cpu * 1e6 / double(std::max<qint64>(1, chunk_count)), seconds - double(written_ns.load()) / 1e9,
                (memory_after - memory_before) / mb,
                (memory_after - memory_at_half) / (double(payload.size() - shown_at_half) / double(megabyte)),
                (anonymous_after - anonymous_before) / mb,
                lateness.worst_ms(), application->longest_ms(), application->longest_event().constData(), chunk_count, batch_count,
                hex_complete && text_complete && shown == payload.size() ? "yes" : "NO");
    bool actions_complete = true;
    if (!rules.isEmpty()) {
        actions_complete = acted == expected_actions;
        std::printf("     rules acted %lld times, on every line they match once: %s\n", acted, actions_complete ? "yes" : "NO");
    }
    std::fflush(stdout);
    panel->connect_button->click();
    return hex_complete && text_complete && actions_complete ? 0 : 1;
}

} // namespace

// Runs the case without rules and with ten, three times each, taking turns,
// and tells what the rules cost of the flood's throughput.
int compare_rules(const char *program, const QStringList &case_arguments)
{
    QVector<double> rates[2];
    int failures = 0;
    for (int round = 0; round < 3; ++round) {
        for (int with_rules = 0; with_rules < 2; ++with_rules) {
            QProcess run;
            run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            run.start(QString::fromLocal8Bit(program), case_arguments + QStringList{with_rules ? "rules10" : "rules0"});
            run.waitForFinished(-1);
            const QByteArray out = run.readAllStandardOutput();
            std::fputs(out.constData(), stdout);
            failures += run.exitCode() != 0;
            const QRegularExpressionMatch rate = QRegularExpression(QStringLiteral("= *([0-9.]+) MB/s")).match(QString::fromLatin1(out));
            if (rate.hasMatch())
                rates[with_rules].append(rate.captured(1).toDouble());
        }
    }
    for (QVector<double> &each : rates)
        std::sort(each.begin(), each.end());
    if (rates[0].size() == 3 && rates[1].size() == 3) {
        std::printf("rules: median %.2f MB/s without, %.2f MB/s with 10 rules: they cost %.1f %% of the throughput\n",
                    rates[0][1], rates[1][1], 100.0 * (1.0 - rates[1][1] / rates[0][1]));
    }
    return failures == 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc == 5 && QByteArray(argv[4]) == "rules")
        return compare_rules(argv[0], {QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3])});
    if (argc == 5 && QByteArray(argv[4]).startsWith("rules")) {
        EventTimingApplication application(argc, argv);
        return run_case(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), false,
                        false, QByteArray(argv[4]).mid(5).toInt());
    }
    if (argc == 4 || argc == 5) {
        EventTimingApplication application(argc, argv);
        return run_case(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                        argc == 5 && QByteArray(argv[4]) == "times", argc == 5 && QByteArray(argv[4]) == "escapes");
    }
    int failures = 0;
    const auto run = [&](const char *link, const char *payload, const char *page) {
        failures += QProcess::execute(QString::fromLocal8Bit(argv[0]),
                                      {QString::fromLatin1(link), QString::fromLatin1(payload), QString::fromLatin1(page)})
                    != 0;
    };
    const bool short_only = argc == 2 && QByteArray(argv[1]) == "short";
    if (!short_only) {
        for (const char *link : {"tcp", "pty"})
            for (const char *payload : {"lines", "random", "words"})
                run(link, payload, "text");
        // The rows that the chart plots, with the Chart page in front: the flood
        // must go in nearly as fast as with the chart out of view.
        run("pty", "lines", "chart");
    }
    for (const char *page : {"text", "hex", "chart"})
        run("pty", "short", page);
    return failures == 0 ? 0 : 1;
}
