// Cost of showing received chunks in both logs, as the logs grow.
//
// Feeds 64-byte text lines (not numbers rows, so the chart only rejects them)
// into the real window and reports:
//  - chunks per second with an empty log and after 100,000 chunks, and their
//    ratio (the cost of a chunk must not grow with the log);
//  - the same at an empty log for a reference that inserts the hex line one
//    character at a time, measured in the same run;
//  - memory growth per MB received.

#include "app/serial_terminal.h"
#include "panels/chart_widget.h"
#include "text/hex_line.h"
#include "text/utf8_text.h"

#include "../tests/reference_display.h"
#include "../tests/test_support.h"
#include "bench_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QTextEdit>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

constexpr int chunk_size = 64;

QByteArray line_chunk(int number)
{
    QByteArray line = "line " + QByteArray::number(number).rightJustified(8, '0') + ": the quick brown fox jumps over";
    line = line.leftJustified(chunk_size - 2, '.');
    return line + "\r\n";
}



using ShowChunk = std::function<void(SerialTerminal &, int)>;

// Chunks per second over `count` chunks, letting the event loop run (layout,
// painting) every 64 chunks as it would between deliveries.
double chunks_per_second(SerialTerminal &window, int &next_number, int count, const ShowChunk &show)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        show(window, next_number++);
        if (i % 64 == 63)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    return count / (timer.nsecsElapsed() / 1e9);
}

void fill(SerialTerminal &window, int &next_number, int count, int batch)
{
    QList<QByteArray> chunks;
    for (int i = 0; i < count; ++i) {
        chunks.append(line_chunk(next_number++));
        if (chunks.size() == batch) {
            window.append_chunks(chunks);
            chunks.clear();
            QCoreApplication::processEvents();
        }
    }
    window.append_chunks(chunks);
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const int sample = 3000;
    const int filled = 100000;

    const ShowChunk one_call = [](SerialTerminal &window, int number) {
        window.append_data_to_text_boxes(line_chunk(number));
    };
    const ShowChunk per_character = [](SerialTerminal &window, int number) {
        show_chunk_one_character_at_a_time(window, line_chunk(number));
    };

    double reference_empty = 0;
    {
        SerialTerminal window(offline_update_options());
        // The reference stores the colours itself; the window's highlighter
        // would colour every line a second time.
        qDeleteAll(window.hex_box->document()->findChildren<QSyntaxHighlighter *>());
        window.show();
        QCoreApplication::processEvents();
        int number = 0;
        reference_empty = chunks_per_second(window, number, sample, per_character);
    }

    SerialTerminal window(offline_update_options());
    window.show();
    QCoreApplication::processEvents();
    int number = 0;
    const double empty = chunks_per_second(window, number, sample, one_call);
    const double memory_before = resident_mb();
    fill(window, number, filled - sample, 64);
    const double memory_after = resident_mb();
    const double received_mb = double(filled - sample) * chunk_size / (1024.0 * 1024.0);
    const double full = chunks_per_second(window, number, sample, one_call);

    // The window's own path for floods: all waiting chunks in one call.
    QList<QByteArray> batch;
    for (int i = 0; i < 64; ++i)
        batch.append(line_chunk(number + i));
    QElapsedTimer timer;
    timer.start();
    int batched = 0;
    while (batched < sample) {
        window.append_chunks(batch);
        batched += batch.size();
        QCoreApplication::processEvents();
    }
    const double full_batched = batched / (timer.nsecsElapsed() / 1e9);

    std::printf("64-byte line chunks, one call per chunk:\n");
    std::printf("  empty log:               %10.0f chunks/s\n", empty);
    std::printf("  after %d chunks:     %10.0f chunks/s\n", filled, full);
    std::printf("  ratio empty/full:        %10.2f (goal <= 1.5)\n", empty / full);
    std::printf("  per-character reference: %9.0f chunks/s at an empty log\n", reference_empty);
    std::printf("  speed-up over reference: %10.1fx (goal >= 5)\n", empty / reference_empty);
    std::printf("64 chunks per call after %d chunks: %.0f chunks/s\n", filled, full_batched);
    std::printf("memory: %.1f MB for %.2f MB received = %.1f MB per MB\n", memory_after - memory_before,
                received_mb, (memory_after - memory_before) / received_mb);
    return 0;
}
