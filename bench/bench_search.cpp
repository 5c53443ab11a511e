// How long one search of a log with 100,000 lines (or as many as the first
// argument says) takes: the text log with one received line per paragraph,
// and the hex log with one chunk per line.

#include "logs/log_view.h"
#include "app/serial_terminal.h"
#include "session/terminal_session.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>

#include <cstdio>
#include <cstdlib>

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

double search_ms(SerialTerminal &window, LogView *log, const QString &term)
{
    QElapsedTimer timer;
    timer.start();
    window.search_in_log(log, term);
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

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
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
