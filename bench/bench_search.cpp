// How long one search of a log with 100,000 lines (or as many as the first
// argument says) takes: the text log with one received line per paragraph,
// and the hex log with one chunk per line.
//
// With "large MB" instead: MB megabytes of CSV lines (a rising counter and a
// time stamp), MB / 4 megabytes of German and Russian text lines, MB / 8
// megabytes of random bytes and MB / 8 megabytes of lines of a megabyte,
// received by the real window (shown offscreen, both logs backed by the
// journal in XDG_CACHE_HOME), and searched for ASCII terms and others
// (letters beyond ASCII, spaces): the rate in received megabytes per second
// and the worst lateness of a 10 ms timer on the GUI thread while each
// search runs.

#include "logs/log_view.h"
#include "app/serial_terminal.h"
#include "session/terminal_session.h"
#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTabWidget>

#include <QRandomGenerator>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

int line_count = 100000;

// Times every event the GUI thread handles: the longest one while a search
// runs, and what it was, tells what kept the window from answering.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        const int depth = ++nesting;
        QElapsedTimer timer;
        timer.start();
        const bool handled = QApplication::notify(receiver, event);
        --nesting;
        const qint64 took = timer.nsecsElapsed();
        if (depth == 1 && took > longest_ns) {
            longest_ns = took;
            longest = QStringLiteral("%1 event %2").arg(QString::fromLatin1(receiver->metaObject()->className())).arg(int(event->type()));
            if (receiver->parent())
                longest += QStringLiteral(" of ") + QString::fromLatin1(receiver->parent()->metaObject()->className());
        }
        return handled;
    }
    void restart()
    {
        longest_ns = 0;
        longest.clear();
    }
    double longest_ms() const { return double(longest_ns) / 1e6; }
    QString longest;

private:
    int nesting = 0;
    qint64 longest_ns = 0;
};

TimedApplication *timed_application = nullptr;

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
    // A long log is searched in slices or on a thread: until it ends, with
    // the GUI thread asleep between events as in the window's own loop (a
    // busy loop here would take a processor from the search).
    while (log->search_running())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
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
        // The log wraps what it received a slice at a time once shown: the
        // searches are measured after that.
        while (!log->layout_complete())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        for (const QString &term : hex ? hex_terms : text_terms) {
            GuiTimerLateness lateness;
            lateness.start();
            timed_application->restart();
            const double ms = search_ms(window, log, term);
            // The log drawn at the last match belongs to the search too.
            QCoreApplication::processEvents();
            lateness.stop();
            std::printf("%-5s %-12s %-22s %9.1f ms %8.0f MB/s  last match in paragraph %lld  worst lateness %5.1f ms (start %.1f ms, "
                        "longest GUI task %.1f ms: %s)\n",
                        hex ? "hex" : "text", what, qPrintable(QStringLiteral("\"%1\"").arg(term).replace(QLatin1Char('\t'), QStringLiteral("\\t"))),
                        ms, megabytes * 1000.0 / ms, static_cast<long long>(log->last_found_paragraph()), lateness.worst_ms(), start_ms,
                        timed_application->longest_ms(), qPrintable(timed_application->longest));
        }
    }
}

// What one kind of device sends, and the terms searched in it afterwards.
struct LargeLog
{
    const char *what;
    qint64 megabytes;
    std::function<QByteArray()> next_chunk;
    QStringList text_terms;
    QStringList hex_terms;
};

void receive_and_search(SerialTerminal &window, const LargeLog &log)
{
    window.text_clear_button->click();
    window.hex_clear_button->click();
    QElapsedTimer fill;
    fill.start();
    receive(window, log.megabytes, log.next_chunk);
    std::printf("%lld MB of %s received in %.1f s (%lld text paragraphs), load %.2f\n", static_cast<long long>(log.megabytes),
                log.what, fill.nsecsElapsed() / 1e9, static_cast<long long>(window.text_box->paragraph_count()), load_average());
    measure_large(window, log.what, log.megabytes, log.text_terms, log.hex_terms);
}

int large(qint64 megabytes)
{
    SerialTerminal window(offline_update_options());
    window.show();
    QCoreApplication::processEvents();
    qint64 row = 0;
    qint64 stamp = 1'700'000'000'000;
    const auto csv_chunk = [&] {
        QByteArray chunk;
        chunk.reserve(4200);
        while (chunk.size() < 4096) {
            stamp += 7;
            ++row;
            chunk += QByteArray::number(row) + ',' + QByteArray::number(stamp) + ",23.5," + QByteArray::number(row % 977) + ",ok\r\n";
        }
        return chunk;
    };
    const QString umlaut = QString::fromUtf8("\xC3\xBC");
    // Lines of German and Russian status text with a rising counter.
    qint64 text_row = 0;
    const auto text_chunk = [&] {
        QByteArray chunk;
        chunk.reserve(4300);
        while (chunk.size() < 4096) {
            ++text_row;
            chunk += "Z\xC3\xA4hler " + QByteArray::number(text_row) + "; Temperatur 23,5 \xC2\xB0" "C; "
                     "\xD0\xA1\xD1\x82\xD0\xB0\xD1\x82\xD1\x83\xD1\x81: \xD0\xBD\xD0\xBE\xD1\x80\xD0\xBC\xD0\xB0 "
                     + QByteArray::number(text_row % 977) + "\r\n";
        }
        return chunk;
    };
    QRandomGenerator random(1);
    const auto random_chunk = [&] {
        QByteArray chunk(4096, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        return chunk;
    };
    // Lines of a megabyte in chunks of 64 KiB, as a device that sends no
    // line feed for a long time.
    qint64 long_chunks = 0;
    const auto long_line_chunk = [&] {
        QByteArray chunk;
        chunk.reserve(66000);
        while (chunk.size() < 65536 - 64) {
            stamp += 7;
            chunk += QByteArray::number(stamp) + ",23.5;";
        }
        if (++long_chunks % 16 == 0)
            chunk += "\n";
        return chunk;
    };

    const QList<LargeLog> logs = {
        {"CSV lines", megabytes, csv_chunk,
         {QStringLiteral("ok"), QStringLiteral(",976,"), QStringLiteral("1234567,"), QStringLiteral("absent"), umlaut + "ber",
          QStringLiteral("5, ok")},
         {QStringLiteral("2C"), QStringLiteral("6B\t0D"), QStringLiteral("FF"), QStringLiteral("c3\tbc")}},
        {"UTF-8 text", std::max<qint64>(1, megabytes / 4), text_chunk,
         {QStringLiteral("norma"), QStringLiteral("temperatur"), QString::fromUtf8("\xD0\xA1\xD0\xA2\xD0\x90\xD0\xA2\xD0\xA3\xD0\xA1"),
          QString::fromUtf8("z\xC3\x84hler 12345;"), QString::fromUtf8("\xC2\xB0" "c"), umlaut, QStringLiteral("absent")},
         {QStringLiteral("C3\tA4"), QStringLiteral("2C"), QStringLiteral("FF")}},
        {"random bytes", std::max<qint64>(1, megabytes / 8), random_chunk,
         {QStringLiteral("ok"), umlaut, QStringLiteral("a b"), QString::fromUtf8("\xD0\xBF\xD1\x80\xD0\xB8")},
         {QStringLiteral("2C"), QStringLiteral("0"), QStringLiteral("FF\tFF")}},
        {"MB lines", std::max<qint64>(1, megabytes / 8), long_line_chunk,
         {QStringLiteral("5;1"), umlaut, QStringLiteral("a b")},
         {QStringLiteral("3B"), QStringLiteral("0"), QStringLiteral("FF\tFF")}},
    };
    for (const LargeLog &log : logs)
        receive_and_search(window, log);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    timed_application = &app;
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
