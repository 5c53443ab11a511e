// How long one search of a log with 100,000 lines (or as many as the first
// argument says) takes: the text log with one received line per paragraph,
// and the hex log with one chunk per line.
//
// With "large MB" instead: MB megabytes of CSV lines (a rising counter and a
// time stamp), then MB / 8 megabytes of random bytes, received in 4 KiB
// chunks by the real window (shown offscreen, both logs backed by the
// journal in XDG_CACHE_HOME), and searched for ASCII and other terms: the
// rate in received megabytes per second and the worst lateness of a 10 ms
// timer on the GUI thread while each search runs.

#include "logs/log_view.h"
#include "app/serial_terminal.h"
#include "session/terminal_session.h"
#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>

#include <QRandomGenerator>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int line_count = 100000;

HttpsClientOptions offline_update_options()
{
    HttpsClientOptions options;
    options.connect_to_host = QStringLiteral("127.0.0.1");
    options.connect_to_port = 1;
    return options;
}

QByteArray reading(int i)
{
    return QByteArray::number(i) + "," + QByteArray::number(i % 977) + ",ok\r\n";
}

double start_ms = 0;

double search_ms(SerialTerminal &window, LogView *log, const QString &term)
{
    QElapsedTimer timer;
    timer.start();
    window.search_in_log(log, term);
    // The part on the GUI thread before the search goes on by itself.
    start_ms = timer.nsecsElapsed() / 1e6;
    // A long log is searched in slices: until the last one.
    do
        QCoreApplication::processEvents();
    while (log->search_running());
    return timer.nsecsElapsed() / 1e6;
}

void measure(SerialTerminal &window, LogView *log, const char *name, const QList<QPair<QString, const char *>> &terms)
{
    for (const auto &term : terms) {
        const double first = search_ms(window, log, term.first);
        const double again = search_ms(window, log, term.first);
        std::printf("%-9s %-34s first %9.1f ms   repeated %9.1f ms\n", name, term.second, first, again);
    }
}

// Receives `megabytes` of what `next_chunk` makes, a batch of 4 KiB chunks
// at a time as the link session hands them over.
template <typename Make>
void receive(SerialTerminal &window, qint64 megabytes, Make next_chunk)
{
    QList<QByteArray> batch;
    qint64 bytes = 0;
    while (bytes < megabytes * 1'000'000) {
        batch << next_chunk();
        bytes += batch.back().size();
        if (batch.size() == 64) {
            window.session->append(batch);
            batch.clear();
            QCoreApplication::processEvents();
        }
    }
    window.session->append(batch);
    QCoreApplication::processEvents();
}

void measure_large(SerialTerminal &window, const char *what, qint64 megabytes, const QStringList &text_terms, const QStringList &hex_terms)
{
    for (const bool hex : {false, true}) {
        LogView *log = hex ? window.hex_box : window.text_box;
        window.text_tab_widget->setCurrentIndex(hex ? 1 : 0);
        QCoreApplication::processEvents();
        for (const QString &term : hex ? hex_terms : text_terms) {
            GuiTimerLateness lateness;
            lateness.start();
            const double ms = search_ms(window, log, term);
            lateness.stop();
            std::printf("%-5s %-12s %-22s %9.1f ms %8.0f MB/s  last match in paragraph %lld  worst lateness %5.1f ms (start %.1f ms)\n",
                        hex ? "hex" : "text", what, qPrintable(QStringLiteral("\"%1\"").arg(term).replace(QLatin1Char('\t'), QStringLiteral("\\t"))),
                        ms, megabytes * 1000.0 / ms, static_cast<long long>(log->last_found_paragraph()), lateness.worst_ms(), start_ms);
        }
    }
}

int large(qint64 megabytes)
{
    SerialTerminal window(offline_update_options());
    window.show();
    QCoreApplication::processEvents();
    QElapsedTimer fill;
    fill.start();
    qint64 row = 0;
    qint64 stamp = 1'700'000'000'000;
    receive(window, megabytes, [&] {
        QByteArray chunk;
        chunk.reserve(4200);
        while (chunk.size() < 4096) {
            stamp += 7;
            ++row;
            chunk += QByteArray::number(row) + ',' + QByteArray::number(stamp) + ",23.5," + QByteArray::number(row % 977) + ",ok\r\n";
        }
        return chunk;
    });
    std::printf("%lld MB of CSV lines received in %.1f s (%lld lines)\n", static_cast<long long>(megabytes), fill.nsecsElapsed() / 1e9,
                static_cast<long long>(row));
    const QString last_row = QString::number(row) + QLatin1Char(',');
    measure_large(window, "CSV lines", megabytes,
                  {QStringLiteral("ok"), QStringLiteral(",976,"), last_row, QStringLiteral("absent"), QString::fromUtf8("\xC3\xBC" "ber")},
                  {QStringLiteral("2C"), QStringLiteral("6B\t0D"), QStringLiteral("FF")});

    window.text_clear_button->click();
    window.hex_clear_button->click();
    const qint64 random_megabytes = std::max<qint64>(1, megabytes / 8);
    fill.restart();
    QRandomGenerator random(1);
    receive(window, random_megabytes, [&] {
        QByteArray chunk(4096, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        return chunk;
    });
    std::printf("%lld MB of random bytes received in %.1f s\n", static_cast<long long>(random_megabytes), fill.nsecsElapsed() / 1e9);
    measure_large(window, "random bytes", random_megabytes, {QStringLiteral("ok"), QString::fromUtf8("\xC3\xBC"), QStringLiteral("a b")},
                  {QStringLiteral("2C"), QStringLiteral("0"), QStringLiteral("FF\tFF")});
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 2 && std::strcmp(argv[1], "large") == 0)
        return large(std::atoll(argv[2]));
    if (argc > 1)
        line_count = std::atoi(argv[1]);

    SerialTerminal window(offline_update_options());
    window.show();
    QCoreApplication::processEvents();

    // Received in chunks of 100 lines; the hex log gets one paragraph per chunk,
    // so it is filled separately with one line per chunk.
    QElapsedTimer fill;
    fill.start();
    for (int first = 0; first < line_count; first += 100) {
        QByteArray chunk;
        for (int i = first; i < first + 100; ++i)
            chunk += reading(i);
        window.append_data_to_text_boxes(chunk);
    }
    std::printf("text log: %lld lines, filled in %.1f s\n", static_cast<long long>(window.text_box->paragraph_count() - 1),
                fill.nsecsElapsed() / 1e9);
    window.text_tab_widget->setCurrentIndex(0);
    QCoreApplication::processEvents();
    measure(window, window.text_box, "text log",
            {{QStringLiteral("ok"), "match on every line"},
             {QStringLiteral(",976,"), "match on every 977th line"},
             {QStringLiteral("99999,"), "one match near the end"},
             {QStringLiteral("absent"), "no match"}});

    window.text_box->clear();
    window.hex_box->clear();
    fill.start();
    QList<QByteArray> chunks;
    for (int i = 0; i < line_count; ++i)
        chunks << reading(i);
    window.session->append(chunks);
    std::printf("hex log: %lld lines, filled in %.1f s\n", static_cast<long long>(window.hex_box->paragraph_count() - 1),
                fill.nsecsElapsed() / 1e9);
    window.text_tab_widget->setCurrentIndex(1);
    QCoreApplication::processEvents();
    measure(window, window.hex_box, "hex log",
            {{QStringLiteral("2C"), "match on every line"},
             {QStringLiteral("39\t39\t39\t39\t39\t2C"), "one match near the end"},
             {QStringLiteral("FF"), "no match"}});
    return 0;
}
