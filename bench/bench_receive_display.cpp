// Cost of showing received chunks in both logs, as the logs grow.
//
// Feeds 64-byte text lines (not numbers rows, so the chart only rejects them)
// into the real window and reports:
//  - chunks per second with an empty log and after 100,000 chunks, and their
//    ratio (the cost of a chunk must not grow with the log);
//  - memory growth per MB received;
//  - the same figures for the logs as they used to be, a pair of read-only
//    QTextEdits fed one chunk at a time (the text inserted as plain text, the
//    hex line one character at a time in alternating black and gray), and
//    how much faster the window is at an empty log.
//
// The QTextEdit pair runs in a process of its own so that neither side's
// freed memory hides the other's growth.

#include "logs/log_view.h"
#include "app/serial_terminal.h"
#include "session/terminal_session.h"
#include "text/hex_line.h"
#include "text/utf8_text.h"

#include "../tests/test_support.h"
#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QProcess>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int chunk_size = 64;
constexpr int sample = 3000;
constexpr int filled = 100000;
// The QTextEdit pair fills far more slowly; this many chunks already shows
// how its cost grows.
constexpr int text_edit_filled = 20000;

QByteArray line_chunk(int number)
{
    QByteArray line = "line " + QByteArray::number(number).rightJustified(8, '0') + ": the quick brown fox jumps over";
    line = line.leftJustified(chunk_size - 2, '.');
    return line + "\r\n";
}

// The logs as they used to be, in tabs of the window's log size, autoscroll
// off (as the window starts).
class TextEditLogs
{
public:
    explicit TextEditLogs(const QSize &size)
    {
        tabs.resize(size);
        text = new QTextEdit;
        hex = new QTextEdit;
        for (QTextEdit *log : {text, hex})
            log->setReadOnly(true);
        hex->setTabStopDistance(4 * QFontMetricsF(hex->font()).horizontalAdvance(QLatin1Char(' ')));
        tabs.addTab(text, QStringLiteral("Text"));
        tabs.addTab(hex, QStringLiteral("Hex"));
        tabs.show();
    }

    void show_chunk(const QByteArray &data)
    {
        const int text_value = text->verticalScrollBar()->value();
        text->moveCursor(QTextCursor::End);
        text->insertPlainText(decode_utf8_dropping_invalid(data));
        text->verticalScrollBar()->setValue(text_value);

        const QString line = hex_line(data);
        const int hex_value = hex->verticalScrollBar()->value();
        hex->moveCursor(QTextCursor::End);
        QTextCursor cursor = hex->textCursor();
        for (int i = 0; i < line.size(); ++i) {
            QTextCharFormat format;
            format.setForeground(QColor((i / 3) % 2 == 0 ? "black" : "gray"));
            cursor.insertText(QString(line.at(i)), format);
        }
        hex->verticalScrollBar()->setValue(hex_value);
    }

private:
    QTabWidget tabs;
    QTextEdit *text = nullptr;
    QTextEdit *hex = nullptr;
};

using ShowChunk = std::function<void(int number)>;

// Chunks per second over `count` chunks, letting the event loop run (layout,
// painting) every 64 chunks as it would between deliveries.
double chunks_per_second(int &next_number, int count, const ShowChunk &show)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        show(next_number++);
        if (i % 64 == 63)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    return count / (timer.nsecsElapsed() / 1e9);
}

struct Figures
{
    double empty = 0;
    double full = 0;
    double memory_mb = 0;
    double received_mb = 0;
};

// Chunks per second at an empty log; then fills the log to `total` chunks
// with `show_batch`, measuring memory growth, and measures again.
Figures measure(int total, const ShowChunk &show_one, const std::function<void(int first, int count)> &show_batch)
{
    Figures figures;
    int number = 0;
    figures.empty = chunks_per_second(number, sample, show_one);
    const double memory_before = resident_mb();
    while (number < total) {
        const int count = std::min(64, total - number);
        show_batch(number, count);
        number += count;
        QCoreApplication::processEvents();
    }
    figures.memory_mb = resident_mb() - memory_before;
    figures.received_mb = double(total - sample) * chunk_size / (1024.0 * 1024.0);
    figures.full = chunks_per_second(number, sample, show_one);
    return figures;
}

QSize log_area_size()
{
    SerialTerminal window(offline_update_options());
    window.show();
    QCoreApplication::processEvents();
    return window.text_tab_widget->size();
}

int run_text_edit_pair()
{
    TextEditLogs logs(log_area_size());
    QCoreApplication::processEvents();
    const ShowChunk show_one = [&](int number) { logs.show_chunk(line_chunk(number)); };
    const Figures figures = measure(text_edit_filled, show_one, [&](int first, int count) {
        for (int i = 0; i < count; ++i)
            logs.show_chunk(line_chunk(first + i));
    });
    // Read by the parent process.
    std::printf("%f %f %f %f\n", figures.empty, figures.full, figures.memory_mb, figures.received_mb);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (argc == 2 && QByteArray(argv[1]) == "text-edit-pair")
        return run_text_edit_pair();

    Figures window_figures;
    double full_batched = 0;
    {
        SerialTerminal window(offline_update_options());
        window.show();
        QCoreApplication::processEvents();
        const ShowChunk one_call = [&](int number) { window.append_data_to_text_boxes(line_chunk(number)); };
        window_figures = measure(filled, one_call, [&](int first, int count) {
            QList<QByteArray> chunks;
            for (int i = 0; i < count; ++i)
                chunks.append(line_chunk(first + i));
            window.session->append(chunks);
        });

        // The window's own path for floods: all waiting chunks in one call.
        QList<QByteArray> batch;
        for (int i = 0; i < 64; ++i)
            batch.append(line_chunk(filled + i));
        QElapsedTimer timer;
        timer.start();
        int batched = 0;
        while (batched < sample) {
            window.session->append(batch);
            batched += batch.size();
            QCoreApplication::processEvents();
        }
        full_batched = batched / (timer.nsecsElapsed() / 1e9);
    }

    QProcess pair;
    pair.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pair.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("text-edit-pair")});
    pair.waitForFinished(-1);
    const QList<QByteArray> fields = pair.readAllStandardOutput().trimmed().split(' ');
    if (pair.exitCode() != 0 || fields.size() != 4) {
        std::printf("the QTextEdit pair did not finish\n");
        return 1;
    }
    Figures text_edit_figures;
    text_edit_figures.empty = fields[0].toDouble();
    text_edit_figures.full = fields[1].toDouble();
    text_edit_figures.memory_mb = fields[2].toDouble();
    text_edit_figures.received_mb = fields[3].toDouble();

    std::printf("64-byte line chunks, one call per chunk:\n");
    std::printf("  window, empty log:                %10.0f chunks/s\n", window_figures.empty);
    std::printf("  window, after %d chunks:      %10.0f chunks/s\n", filled, window_figures.full);
    std::printf("  ratio empty/full:                 %10.2f (goal <= 1.5)\n", window_figures.empty / window_figures.full);
    std::printf("  QTextEdit pair, empty log:        %10.0f chunks/s\n", text_edit_figures.empty);
    std::printf("  QTextEdit pair, after %d chunks: %9.0f chunks/s\n", text_edit_filled, text_edit_figures.full);
    std::printf("  speed-up over the QTextEdit pair: %10.1fx at an empty log (goal >= 5)\n",
                window_figures.empty / text_edit_figures.empty);
    std::printf("64 chunks per call after %d chunks: %.0f chunks/s\n", filled, full_batched);
    std::printf("memory, window:         %6.1f MB for %6.2f MB received = %6.1f MB per MB\n", window_figures.memory_mb,
                window_figures.received_mb, window_figures.memory_mb / window_figures.received_mb);
    std::printf("memory, QTextEdit pair: %6.1f MB for %6.2f MB received = %6.1f MB per MB\n",
                text_edit_figures.memory_mb, text_edit_figures.received_mb,
                text_edit_figures.memory_mb / text_edit_figures.received_mb);
    return 0;
}
