// The live chart through the real window, shown offscreen: a 100 Hz device
// sends rows of three numbers, a rising counter first, one row per chunk,
// handed to the window in batches of 500 chunks as the link delivers them,
// with the event loop running (redraws, paints, timers) after every batch.
//
// Up to 1,050,000 rows, once with the Chart page in front, once with the
// Text page in front, once into a chart of its own without the window, and
// once with the Chart page in front of a 1920 x 1080 window (each in a fresh
// process, so memory figures do not mix).
// For 10,000 rows starting at 10k, 100k and 1M stored rows: microseconds per
// row, and with the chart in front the time of one update of the series and
// one paint of the chart. Also the chart store's bytes per row, the resident
// memory, the largest lateness of a 10 ms timer on the GUI thread and the
// longest single event the window handled.

#include "app/serial_terminal.h"
#include "panels/chart_widget.h"

#include "../tests/test_support.h"
#include "bench_support.h"

#include <QApplication>
#include <QChartView>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTabWidget>
#include <QTimer>
#include <QValueAxis>

#include <cstdio>

namespace {

const int batch_rows = 500;
const int timed_rows = 50000;
const QDateTime origin(QDate(2024, 1, 15), QTime(10, 0, 0), Qt::UTC);

QList<QByteArray> rows_from(qint64 first, int count)
{
    QList<QByteArray> chunks;
    chunks.reserve(count);
    for (qint64 n = first; n < first + count; ++n)
        chunks.append(QByteArray::number(n) + ',' + QByteArray::number((n * 7919) % 1000) + ','
                      + QByteArray::number((n * 104729) % 1000000) + "\r\n");
    return chunks;
}

int run(const QByteArray &mode)
{
    // "wide": in front, in a window of a full-HD screen's size, where the
    // plot has about 1,800 pixel columns instead of about 730.
    const bool wide = mode == "wide";
    const bool chart_in_front = mode == "front" || wide;
    SerialTerminal window(offline_update_options());
    // Alone: the same rows straight into a chart of its own that is not
    // shown, to tell the chart's share of a row from the logs'.
    ChartWidget lone_chart;
    const bool alone = mode == "alone";
    ChartWidget *chart = alone ? &lone_chart : window.chart_widget;
    qint64 rows_sent = 0;
    chart->start_time = origin;
    // The device's clock: 10 ms per row, so 1M rows span close to three hours.
    chart->clock = [chart] {
        const ChartPointStore &store = chart->stored_points();
        return origin.addMSecs((store.column_count() > 0 ? store.point_count(0) : 0) * 10);
    };
    window.text_tab_widget->setCurrentIndex(chart_in_front ? window.text_tab_widget->indexOf(chart) : 0);
    if (wide)
        window.resize(1920, 1080);
    if (!alone)
        window.show();
    QCoreApplication::processEvents();

    GuiTimerLateness lateness;
    lateness.start();
    auto *application = static_cast<EventTimingApplication *>(QCoreApplication::instance());
    application->start_timing();

    const double anonymous_before = anonymous_mb();
    std::printf("%s\n", alone ? "The chart alone, hidden, without the window"
                              : wide           ? "Chart page in front, window 1920 x 1080"
                              : chart_in_front ? "Chart page in front"
                                               : "Chart page hidden (Text page in front)");
    double first_cost = 0;
    for (const qint64 stored : {10'000, 100'000, 1'000'000}) {
        double timed_ns = 0;
        while (rows_sent < stored + timed_rows) {
            const QList<QByteArray> batch = rows_from(rows_sent, batch_rows);
            QElapsedTimer timer;
            timer.start();
            if (alone) {
                for (const QByteArray &row : batch)
                    chart->update_chart_data(QString::fromLatin1(row));
            } else {
                window.append_chunks(batch);
            }
            QCoreApplication::processEvents();
            rows_sent += batch.size();
            if (rows_sent > stored)
                timed_ns += double(timer.nsecsElapsed());
        }
        const double cost = timed_ns / 1000.0 / timed_rows;
        if (first_cost == 0)
            first_cost = cost;
        std::printf("  %8lld stored rows: %6.2f us per row (%.2fx the cost at 10k)", stored, cost, cost / first_cost);
        if (chart_in_front) {
            // Not part of the session: the timer does not watch this.
            lateness.stop();
            application->stop_timing();
            QElapsedTimer timer;
            timer.start();
            chart->redraw();
            const double update_ms = timer.nsecsElapsed() / 1e6;
            // The chart's own share of that: the first, smallest, largest and
            // last values per pixel column, for all series.
            const QRectF plot = chart->chart->plotArea();
            const DrawingColumns columns = DrawingColumns::per_pixel(plot.left(), plot.width(), chart->axis_x->min(),
                                                                     chart->axis_x->max());
            timer.restart();
            qint64 drawn_points = 0;
            for (int column = 0; column < chart->stored_points().column_count(); ++column)
                drawn_points += chart->stored_points().drawn_points(column, columns).size();
            const double aggregate_ms = timer.nsecsElapsed() / 1e6;
            QImage image(chart->chart_view->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            timer.restart();
            {
                QPainter painter(&image);
                chart->chart_view->render(&painter);
            }
            const double paint_ms = timer.nsecsElapsed() / 1e6;
            std::printf(" | series update %5.2f ms (aggregates %5.2f ms, %lld points), one paint %5.2f ms (%d x %d)",
                        update_ms, aggregate_ms, drawn_points, paint_ms, image.width(), image.height());
        }
        std::printf("\n");
        std::fflush(stdout);
        lateness.start();
        application->start_timing();
    }
    lateness.stop();
    application->stop_timing();
    const ChartPointStore &store = chart->stored_points();
    std::printf("  chart store: %.1f bytes per row of 3 columns (%lld rows); resident memory +%.0f MB for the whole "
                "window (both logs hold every row too)\n",
                double(store.memory_bytes()) / double(store.point_count(0)), store.point_count(0),
                anonymous_mb() - anonymous_before);
    std::printf("  largest lateness of a 10 ms timer: %.1f ms; longest event %.1f ms (%s)\n", lateness.worst_ms(),
                application->longest_ms(), application->longest_event().constData());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 2) {
        EventTimingApplication application(argc, argv);
        return run(QByteArray(argv[1]));
    }
    int failures = 0;
    for (const char *mode : {"front", "hidden", "alone", "wide"})
        failures += QProcess::execute(QString::fromLocal8Bit(argv[0]), {QString::fromLatin1(mode)}) != 0;
    return failures == 0 ? 0 : 1;
}
