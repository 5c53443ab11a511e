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
//
// "day": a simulated day of a 1 kHz device sending three numbers a row
// (86.4 million rows), straight into a chart of its own that is shown, the
// chart's clock moved on by a millisecond per row, the event loop running
// after every simulated second. As many rows as fit in about three minutes:
// the rest is extrapolated. Reports the chart's memory (its own count and the
// process's resident memory) as the session goes on, microseconds per row,
// the cost of a redraw at the end and the timer's lateness.
//
// "columns": through the real window, Chart page in front: the first rows of
// 65, 1,000, 32,765 and 500,000 numbers (a 3.5 MB line), and creating and
// clearing 64 series, each with the largest lateness of a 10 ms timer.
//
// "draw": the drawing's share of a redraw over a whole day of seconds.
//
// "choices": the day of the 1 kHz device again, into a chart of its own at
// 1920 x 1080 with the finest time axis ("Seconds"), the legend and one band
// per column; then, at the end of the day, the redraw and the paint with each
// choice on (time axes, axes, windows, a zoom, X from a column), and the
// export of every stored row to CSV in the background while a 10 ms timer
// runs on the GUI thread.

#include "app/serial_terminal.h"
#include "session/terminal_session.h"
#include "panels/chart_controls.h"
#include "panels/chart_saver.h"
#include "panels/chart_widget.h"

#include "../tests/test_support.h"
#include "bench_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QChartView>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QTabWidget>
#include <QTimer>
#include <QLineSeries>
#include <QValueAxis>

#include <cstdio>
#include <functional>

namespace {

const int batch_rows = 500;
const int timed_rows = 50000;
const QDateTime origin(QDate(2024, 1, 15), QTime(10, 0, 0), Qt::UTC);

// What a redraw asks of the store: the points to draw of every column.
qint64 drawn_point_count(const ChartPointStore &store, const DrawingColumns &drawing)
{
    qint64 points = 0;
    for (const QVector<QPointF> &column : store.drawn_columns(drawing))
        points += column.size();
    return points;
}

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
                window.session->append(batch);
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
            const qint64 drawn_points = drawn_point_count(chart->stored_points(), columns);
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

int run_day()
{
    const qint64 day_rows = 86'400'000;
    const int rows_per_second = 1000;
    const double budget_seconds = 180;
    ChartWidget chart;
    qint64 rows_sent = 0;
    chart.start_time = origin;
    chart.clock = [&rows_sent] { return origin.addMSecs(rows_sent); };
    chart.resize(1200, 700);
    chart.show();
    QCoreApplication::processEvents();

    GuiTimerLateness lateness;
    lateness.start();
    auto *application = static_cast<EventTimingApplication *>(QCoreApplication::instance());
    application->start_timing();
    const double resident_before = resident_mb();
    std::printf("A day of a 1 kHz device, rows of 3 numbers, chart alone and shown (1200 x 700)\n");
    QElapsedTimer session;
    session.start();
    qint64 next_report = 3600LL * rows_per_second;
    QVector<QString> batch(rows_per_second);
    while (rows_sent < day_rows && session.nsecsElapsed() < qint64(budget_seconds * 1e9)) {
        for (int i = 0; i < rows_per_second; ++i) {
            const qint64 n = rows_sent + i;
            batch[i] = QString::fromLatin1(QByteArray::number(n) + ',' + QByteArray::number((n * 7919) % 1000) + ','
                                           + QByteArray::number(double(n % 100000) / 8.0) + "\r\n");
        }
        for (const QString &row : batch) {
            chart.update_chart_data(row);
            ++rows_sent;
        }
        QCoreApplication::processEvents();
        if (rows_sent >= next_report) {
            std::printf("  %5.1f h simulated (%9lld rows) after %6.1f s: %6.2f us per row, chart memory %6.2f MB, "
                        "resident +%6.1f MB\n",
                        double(rows_sent) / rows_per_second / 3600, rows_sent, session.nsecsElapsed() / 1e9,
                        session.nsecsElapsed() / 1e3 / double(rows_sent), chart.stored_points().memory_bytes() / 1e6,
                        resident_mb() - resident_before);
            std::fflush(stdout);
            next_report += 3600LL * rows_per_second;
        }
    }
    lateness.stop();
    application->stop_timing();
    const double seconds = session.nsecsElapsed() / 1e9;
    const ChartPointStore &store = chart.stored_points();
    const double memory_mb = store.memory_bytes() / 1e6;
    const double simulated_hours = double(rows_sent) / rows_per_second / 3600;
    std::printf("  end: %lld rows (%.2f h simulated) in %.1f s, %.2f us per row including the redraws\n", rows_sent,
                simulated_hours, seconds, seconds * 1e6 / double(rows_sent));
    std::printf("  chart memory %.2f MB (%.3f bytes per row, %.1f bytes per second), %lld values in the file; "
                "resident +%.1f MB\n",
                memory_mb, store.memory_bytes() / double(rows_sent), store.memory_bytes() / (double(rows_sent) / rows_per_second),
                store.values_in_file(), resident_mb() - resident_before);
    if (rows_sent < day_rows)
        std::printf("  extrapolated to 24 h: chart memory %.1f MB, %.0f s of rows\n", memory_mb * 24 / simulated_hours,
                    seconds * 24 / simulated_hours);

    double redraw_ms = 0;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        chart.redraw();
        redraw_ms = std::max(redraw_ms, timer.nsecsElapsed() / 1e6);
    }
    const auto aggregate_ms = [&](const DrawingColumns &drawing, qint64 &points) {
        QElapsedTimer timer;
        timer.start();
        points = drawn_point_count(store, drawing);
        return timer.nsecsElapsed() / 1e6;
    };
    const QRectF plot = chart.chart->plotArea();
    qint64 pixel_points = 0;
    qint64 second_points = 0;
    const double pixel_ms = aggregate_ms(
        DrawingColumns::per_pixel(plot.left(), plot.width(), chart.axis_x->min(), chart.axis_x->max()), pixel_points);
    const double second_ms = aggregate_ms(DrawingColumns::per_second(), second_points);
    std::printf("  redraw at the end: %.2f ms (slowest of 5); drawn points per pixel column %.2f ms (%lld points), "
                "per second, every run visited, %.2f ms (%lld points)\n",
                redraw_ms, pixel_ms, pixel_points, second_ms, second_points);
    QElapsedTimer timer;
    timer.start();
    double sum = 0;
    for (int column = 0; column < store.column_count(); ++column)
        for (qint64 row = 0; row < std::min<qint64>(store.point_count(column), 10'000'000); ++row)
            sum += store.value(column, row);
    std::printf("  reading back 3 x 10M values in order: %.1f ns per value (sum %g)\n",
                timer.nsecsElapsed() / (3e7), sum);
    std::printf("  largest lateness of a 10 ms timer: %.1f ms; longest event %.1f ms (%s)\n", lateness.worst_ms(),
                application->longest_ms(), application->longest_event().constData());
    return 0;
}

// The drawing's share of a redraw over a whole day of seconds, straight from
// a store filled with 10 rows of 3 numbers a second for 86,400 seconds; once
// with a clock that only runs on, once with one that went back 10 seconds at
// noon (the runs are then walked one by one).
void draw_day(bool clock_went_back)
{
    ChartPointStore store;
    store.reset(3);
    const qint64 seconds = 86'400;
    for (qint64 n = 0; n < seconds * 10; ++n) {
        const qint64 x = n / 10 - (clock_went_back && n >= seconds * 5 ? 10 : 0);
        store.append(x, double(n));
        store.append(x, double((n * 7919) % 1000));
        store.append(x, double(n % 100000) / 8.0);
    }
    std::printf("Drawing a day of seconds (86,400 runs, 3 columns)%s: chart memory %.2f MB\n",
                clock_went_back ? ", the clock went back at noon" : "", store.memory_bytes() / 1e6);
    for (const double width : {730.0, 1800.0, 3840.0}) {
        const DrawingColumns drawing = DrawingColumns::per_pixel(60, width, -10, double(seconds - 1));
        double slowest_ms = 0;
        double fastest_ms = 1e9;
        qint64 points = 0;
        for (int round = 0; round < 20; ++round) {
            QElapsedTimer timer;
            timer.start();
            points = drawn_point_count(store, drawing);
            slowest_ms = std::max(slowest_ms, timer.nsecsElapsed() / 1e6);
            fastest_ms = std::min(fastest_ms, timer.nsecsElapsed() / 1e6);
        }
        std::printf("  %4.0f pixel columns: %5.2f .. %5.2f ms for all 3 series (fastest .. slowest of 20), %lld points\n",
                    width, fastest_ms, slowest_ms, points);
    }
    QElapsedTimer timer;
    timer.start();
    const qint64 points = drawn_point_count(store, DrawingColumns::per_second());
    std::printf("  per second, every run visited: %6.2f ms, %lld points\n", timer.nsecsElapsed() / 1e6, points);
}

int run_draw()
{
    draw_day(false);
    draw_day(true);
    return 0;
}

// The slowest of three redraws and one paint of the whole view, in ms.
QPair<double, double> redraw_and_paint(ChartWidget &chart)
{
    double redraw_ms = 0;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        chart.redraw();
        redraw_ms = std::max(redraw_ms, timer.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
    }
    QImage image(chart.chart_view->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QElapsedTimer timer;
    timer.start();
    {
        QPainter painter(&image);
        chart.chart_view->render(&painter);
    }
    return {redraw_ms, timer.nsecsElapsed() / 1e6};
}

int run_choices()
{
    const qint64 day_rows = 86'400'000;
    const int rows_per_second = 1000;
    // A shorter session for a quick look: CHART_DAY_SECONDS.
    const double budget_seconds = qEnvironmentVariableIntValue("CHART_DAY_SECONDS") > 0
                                      ? qEnvironmentVariableIntValue("CHART_DAY_SECONDS")
                                      : 300;
    ChartWidget chart;
    qint64 rows_sent = 0;
    chart.start_time = origin;
    chart.clock = [&rows_sent] { return origin.addMSecs(rows_sent); };
    chart.resize(1920, 1080);
    ChartControls *controls = chart.controls;
    controls->time_axis_combo->setCurrentText(QStringLiteral("Seconds"));
    controls->legend_checkbox->setChecked(true);
    controls->axes_combo->setCurrentText(QStringLiteral("One per column"));
    chart.show();
    QCoreApplication::processEvents();

    GuiTimerLateness lateness;
    lateness.start();
    auto *application = static_cast<EventTimingApplication *>(QCoreApplication::instance());
    application->start_timing();
    const double resident_before = resident_mb();
    std::printf("A day of a 1 kHz device, rows of 3 numbers, chart alone and shown (1920 x 1080), time axis "
                "\"Seconds\", legend, one band per column\n");
    QElapsedTimer session;
    session.start();
    qint64 next_report = 6 * 3600LL * rows_per_second;
    QVector<QString> batch(rows_per_second);
    chart.update_chart_data(QStringLiteral("count,noise,saw\r\n"));
    while (rows_sent < day_rows && session.nsecsElapsed() < qint64(budget_seconds * 1e9)) {
        for (int i = 0; i < rows_per_second; ++i) {
            const qint64 n = rows_sent + i;
            batch[i] = QString::fromLatin1(QByteArray::number(n) + ',' + QByteArray::number((n * 7919) % 1000) + ','
                                           + QByteArray::number(double(n % 100000) / 8.0) + "\r\n");
        }
        for (const QString &row : batch) {
            chart.update_chart_data(row);
            ++rows_sent;
        }
        QCoreApplication::processEvents();
        if (rows_sent >= next_report) {
            std::printf("  %5.1f h simulated after %6.1f s: %5.2f us per row, chart memory %6.2f MB\n",
                        double(rows_sent) / rows_per_second / 3600, session.nsecsElapsed() / 1e9,
                        session.nsecsElapsed() / 1e3 / double(rows_sent), chart.stored_points().memory_bytes() / 1e6);
            std::fflush(stdout);
            next_report += 6 * 3600LL * rows_per_second;
        }
    }
    lateness.stop();
    application->stop_timing();
    const ChartPointStore &store = chart.stored_points();
    const double simulated_hours = double(rows_sent) / rows_per_second / 3600;
    std::printf("  end: %lld rows (%.2f h simulated) in %.1f s; chart memory %.2f MB, resident +%.1f MB\n", rows_sent,
                simulated_hours, session.nsecsElapsed() / 1e9, store.memory_bytes() / 1e6, resident_mb() - resident_before);
    if (rows_sent < day_rows)
        std::printf("  extrapolated to 24 h: chart memory %.1f MB\n", store.memory_bytes() / 1e6 * 24 / simulated_hours);
    std::printf("  while storing: largest lateness of a 10 ms timer %.1f ms; longest event %.1f ms (%s)\n",
                lateness.worst_ms(), application->longest_ms(), application->longest_event().constData());

    std::printf("  redraw and paint at the end of the day, %d x %d:\n", chart.chart_view->width(), chart.chart_view->height());
    struct Setting
    {
        const char *what;
        QString time_axis;
        QString axes;
        QString window;
        int x_column;
        bool zoom;
    };
    const QString seconds = QStringLiteral("Seconds");
    const QString all = QStringLiteral("All");
    const Setting settings[] = {
        {"Seconds, one per column (as fed)", seconds, QStringLiteral("One per column"), all, -1, false},
        {"Seconds, one shared", seconds, QStringLiteral("One shared"), all, -1, false},
        {"Seconds, normalised", seconds, QStringLiteral("Normalised"), all, -1, false},
        {"Sample number, one shared", QStringLiteral("Sample number"), QStringLiteral("One shared"), all, -1, false},
        {"Whole seconds, one shared (plain)", QStringLiteral("Whole seconds"), QStringLiteral("One shared"), all, -1, false},
        {"Seconds, last 600 s", seconds, QStringLiteral("One shared"), QStringLiteral("Last 600 s"), -1, false},
        {"Seconds, last 10 s (rows read back)", seconds, QStringLiteral("One shared"), QStringLiteral("Last 10 s"), -1, false},
        {"Seconds, zoomed to 2 s at noon", seconds, QStringLiteral("One shared"), all, -1, true},
        {"X from column 3 (newest 20,000 rows)", seconds, QStringLiteral("One shared"), all, 2, false},
    };
    for (const Setting &setting : settings) {
        chart.follow_newest();
        controls->time_axis_combo->setCurrentText(setting.time_axis);
        controls->axes_combo->setCurrentText(setting.axes);
        controls->window_combo->setCurrentText(setting.window);
        controls->x_column_combo->setCurrentIndex(setting.x_column + 1);
        if (setting.zoom) {
            const double noon = simulated_hours * 1800;
            const double span = chart.axis_x->max() - chart.axis_x->min();
            chart.zoom_time(2.0 / span, noon);
        }
        QCoreApplication::processEvents();
        const auto [redraw_ms, paint_ms] = redraw_and_paint(chart);
        qint64 points = 0;
        for (QtCharts::QAbstractSeries *series : chart.chart->series())
            points += static_cast<QtCharts::QLineSeries *>(series)->count();
        std::printf("    %-40s redraw %6.2f ms, paint %6.2f ms, %lld points drawn\n", setting.what, redraw_ms, paint_ms,
                    points);
        std::fflush(stdout);
    }
    controls->x_column_combo->setCurrentIndex(0);
    chart.follow_newest();

    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/bench_chart_XXXXXX"));
    const QString path = folder.filePath(QStringLiteral("day.csv"));
    QSignalSpy saved(chart.saver(), &ChartSaver::saved);
    GuiTimerLateness export_lateness;
    export_lateness.start();
    QElapsedTimer export_timer;
    export_timer.start();
    chart.save_data(path, false);
    while (saved.isEmpty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double export_seconds = export_timer.nsecsElapsed() / 1e9;
    export_lateness.stop();
    const qint64 bytes = saved.at(0).at(1).toLongLong();
    std::printf("  CSV of every stored row (%lld rows): %.1f MB in %.1f s, %.0f MB/s%s; largest lateness of a 10 ms "
                "timer meanwhile %.1f ms\n",
                store.row_count(), bytes / 1e6, export_seconds, bytes / 1e6 / export_seconds,
                saved.at(0).at(2).toString().isEmpty() ? "" : qPrintable(QStringLiteral(" FAILED: ") + saved.at(0).at(2).toString()),
                export_lateness.worst_ms());
    QFile::remove(path);
    return 0;
}

QByteArray row_of(int fields, int seed)
{
    QByteArray row;
    for (int i = 0; i < fields; ++i)
        row += (i ? "," : "") + QByteArray::number((i * 31 + seed) % 1000) + ".5";
    return row + "\r\n";
}

// Steps through the real window, Chart page in front; each step is then
// followed by the event loop until its redraws and paints are done.
class ColumnsSession
{
public:
    ColumnsSession()
    {
        window.text_tab_widget->setCurrentWidget(window.chart_widget);
        window.show();
        QCoreApplication::processEvents();
    }
    void step(const QString &what, const std::function<void()> &action)
    {
        QCoreApplication::processEvents();
        GuiTimerLateness lateness;
        lateness.start();
        QElapsedTimer timer;
        timer.start();
        action();
        const double step_ms = timer.nsecsElapsed() / 1e6;
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 150)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        lateness.stop();
        std::printf("  %-50s %7.2f ms; largest lateness of a 10 ms timer %6.2f ms\n", qPrintable(what), step_ms,
                    lateness.worst_ms());
    }
    SerialTerminal window{offline_update_options()};
};

int run_columns()
{
    std::printf("Rows of many numbers through the window, Chart page in front, a fresh window for each width\n");
    for (const int fields : {65, 1000, 32765, 500000}) {
        ColumnsSession session;
        const QByteArray row = row_of(fields, fields);
        session.step(QStringLiteral("first row of %1 numbers").arg(fields), [&] { session.window.session->append({row}); });
        session.step(QStringLiteral("second row of %1 numbers").arg(fields), [&] { session.window.session->append({row}); });
        // The chart's own share of a later row.
        const QString text = QString::fromLatin1(row);
        QElapsedTimer timer;
        timer.start();
        session.window.chart_widget->update_chart_data(text);
        std::printf("  %-50s %7.3f ms; series %d; %s\n", "  chart's share of a later row",
                    timer.nsecsElapsed() / 1e6, int(session.window.chart_widget->chart->series().size()),
                    qPrintable(session.window.connection_widget->status_label->text()));
        session.step(QStringLiteral("then a row of 3 numbers"), [&] { session.window.session->append({"1,2,3\r\n"}); });
    }
    ColumnsSession session;
    ChartWidget *chart = session.window.chart_widget;
    for (int round = 0; round < 3; ++round) {
        session.step(QStringLiteral("64 series created by a first row"), [&] { session.window.session->append({row_of(64, round)}); });
        session.step(QStringLiteral("a second row of 64 numbers, drawn"), [&] {
            session.window.session->append({row_of(64, round + 1)});
            chart->redraw();
        });
        session.step(QStringLiteral("Clear Chart with 64 series"), [&] { chart->clear_chart(); });
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 2) {
        EventTimingApplication application(argc, argv);
        const QByteArray mode(argv[1]);
        if (mode == "day")
            return run_day();
        if (mode == "draw")
            return run_draw();
        if (mode == "columns")
            return run_columns();
        if (mode == "choices")
            return run_choices();
        return run(mode);
    }
    int failures = 0;
    for (const char *mode : {"front", "hidden", "alone", "wide", "columns", "draw", "day", "choices"})
        failures += QProcess::execute(QString::fromLocal8Bit(argv[0]), {QString::fromLatin1(mode)}) != 0;
    return failures == 0 ? 0 : 1;
}
