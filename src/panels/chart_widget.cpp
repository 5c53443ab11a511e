#include "panels/chart_widget.h"

#include "panels/chart_timed_view.h"
#include "text/chart_row.h"
#include "text/utf8_text.h"

#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineSeries>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>

using QtCharts::QAbstractSeries;
using QtCharts::QChart;
using QtCharts::QChartView;
using QtCharts::QLineSeries;
using QtCharts::QValueAxis;

namespace {
// At most 30 redraws a second.
const qint64 shortest_redraw_interval_ms = 34;
// A redraw and its paint may take a fifth of the time between two redraws,
// so that a flood of rows is absorbed nearly as fast as with the chart hidden.
const qint64 redraw_cost_share = 5;
}

ChartWidget::ChartWidget(QWidget *parent) : QWidget(parent)
{
    chart = new QChart;
    timed_view = new ChartTimedView(chart, this);
    chart_view = timed_view;
    chart_view->installEventFilter(this);
    chart_view->setRenderHint(QPainter::Antialiasing);

    clear_button = new QPushButton(QStringLiteral("Clear Chart"), this);
    connect(clear_button, &QPushButton::clicked, this, &ChartWidget::clear_chart);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(chart_view);
    auto *button_row = new QHBoxLayout;
    button_row->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    button_row->addWidget(clear_button);
    layout->addLayout(button_row);

    axis_x = new QValueAxis;
    axis_y = new QValueAxis;
    chart->addAxis(axis_x, Qt::AlignBottom);
    chart->addAxis(axis_y, Qt::AlignLeft);

    start_time = clock();
    chart->legend()->hide();

    redraw_timer.setSingleShot(true);
    connect(&redraw_timer, &QTimer::timeout, this, &ChartWidget::redraw_and_paint_later);
    paint_timer.setSingleShot(true);
    connect(&paint_timer, &QTimer::timeout, this, [this] { chart_view->setUpdatesEnabled(true); });
    // Which rows share a pixel column depends on the plot's width, which
    // changes with the window and with the width of the axis labels.
    connect(chart, &QChart::plotAreaChanged, this, [this] {
        if (store.column_count() > 0)
            schedule_redraw();
    });
    since_redraw.start();
}

qint64 ChartWidget::elapsed_seconds() const
{
    return start_time.secsTo(clock());
}

void ChartWidget::take_into_ranges(qint64 x, double y)
{
    smallest_x = std::min(smallest_x, double(x));
    if (!std::isfinite(y))
        return;
    if (!has_finite_y) {
        smallest_y = largest_y = y;
        has_finite_y = true;
    } else {
        smallest_y = std::min(smallest_y, y);
        largest_y = std::max(largest_y, y);
    }
}

// A row of more than max_columns fields, found without looking past the
// comma that begins field max_columns + 1: a megabyte line costs no more than
// a short one. Text whose first max_columns + 1 fields read as numbers tells
// the user, once; text that only looks wide (prose with commas) tells nothing.
bool ChartWidget::too_wide(QStringView text)
{
    // The comma that ends field max_columns, if there is one.
    qsizetype comma = 0;
    for (int commas = 0; commas < max_columns; ++comma) {
        if (comma == text.size())
            return false;
        commas += text[comma] == u',';
    }
    --comma;
    if (!told_of_wide_rows) {
        const qsizetype after_field = text.indexOf(QLatin1Char(','), comma + 1);
        if (read_chart_row(after_field < 0 ? text : text.left(after_field), row_values)) {
            told_of_wide_rows = true;
            emit notice(QStringLiteral("Chart: rows of more than %1 numbers are not plotted").arg(max_columns));
        }
    }
    return true;
}

template <typename Elapsed>
void ChartWidget::add_row(QStringView text, Elapsed elapsed)
{
    if (too_wide(text) || !read_chart_row(text, row_values))
        return;
    const std::vector<double> &values = row_values;

    if (store.column_count() == 0) {
        store.reset(int(values.size()));
        smallest_x = std::numeric_limits<double>::infinity();
        has_finite_y = false;
        for (const double value : values) {
            const qint64 x = elapsed();
            store.append(x, value);
            take_into_ranges(x, value);
            // Once per clear, so the series exist, in column order and themed
            // in creation order, as soon as the first row is in. Qt takes the
            // starting ranges of the axes from the points of a series as it is
            // added, and refuses a range that is not finite.
            auto *series = new QLineSeries;
            if (std::isfinite(value))
                series->append(double(x), value);
            chart->addSeries(series);
            series->attachAxis(axis_x);
            series->attachAxis(axis_y);
        }
        // The row that creates the series sets no range.
        return;
    }
    if (store.column_count() != int(values.size()))
        return;

    for (const double value : values) {
        const qint64 x = elapsed();
        store.append(x, value);
        take_into_ranges(x, value);
    }
    range_end_x = double(elapsed());
    ranges_pending = true;
    schedule_redraw();
}

void ChartWidget::append_chunks(const ChunkSpan &chunks)
{
    if (chunks.isEmpty())
        return;
    // The chunks of a batch were received together: their points share one
    // reading of the clock.
    const qint64 received_x = elapsed_seconds();
    const auto now = [received_x] { return received_x; };
    for (int index = 0; index < chunks.size(); ++index)
        with_decoded_utf8(chunks.data(index), chunks.chunk_size(index), [&](QStringView text) { add_row(text, now); });
}

void ChartWidget::update_chart_data(const QString &text)
{
    add_row(text, [this] { return elapsed_seconds(); });
}

void ChartWidget::schedule_redraw()
{
    // Out of view a redraw would be wasted; the chart catches up when shown.
    if (!chart_view->isVisible()) {
        drawing_stale = true;
        return;
    }
    if (redraw_timer.isActive())
        return;
    // A zero interval still waits for the event loop, so the whole batch of
    // rows that is being handled now is drawn once.
    const qint64 cost_ms = (last_redraw_nanoseconds + timed_view->last_paint_nanoseconds()) / 1'000'000;
    const qint64 interval_ms = std::max(shortest_redraw_interval_ms, redraw_cost_share * cost_ms);
    redraw_timer.start(int(std::clamp<qint64>(interval_ms - since_redraw.elapsed(), 0, 10'000)));
}

DrawingColumns ChartWidget::drawing_columns() const
{
    const double pixels_per_point = chart_view->devicePixelRatioF();
    const QRectF plot = chart->plotArea();
    const double first_x = axis_x->min();
    const double last_x = axis_x->max();
    // Device pixels, so that a column of the aggregate is a column on screen.
    double left = plot.left() * pixels_per_point;
    double width = plot.width() * pixels_per_point;
    if (width < 1) {
        // Not laid out yet: bounded by the view's width all the same; the
        // plot area, once known, brings another redraw.
        left = 0;
        width = std::max(1.0, chart_view->width() * pixels_per_point);
    }
    if (last_x - first_x + 1 > width)
        return DrawingColumns::per_pixel(left, width, first_x, last_x);
    return DrawingColumns::per_second();
}

void ChartWidget::redraw()
{
    redraw_timer.stop();
    if (!chart_view->isVisible()) {
        drawing_stale = true;
        return;
    }
    drawing_stale = false;
    since_redraw.restart();

    const QList<QAbstractSeries *> all = chart->series();
    const int drawn_columns = std::min(int(all.size()), store.column_count());
    if (ranges_pending) {
        ranges_pending = false;
        // Until some value is finite there is no sensible Y range; keep the last.
        const bool y_changes = has_finite_y && (axis_y->min() != smallest_y || axis_y->max() != largest_y);
        const bool x_changes = axis_x->min() != smallest_x || axis_x->max() != range_end_x;
        // Each range change makes Qt Charts lay out every point of every
        // series again; emptied first, the series are laid out once, below.
        if (x_changes || y_changes) {
            for (int column = 0; column < drawn_columns; ++column)
                static_cast<QLineSeries *>(all.at(column))->replace(QVector<QPointF>());
        }
        if (x_changes)
            axis_x->setRange(smallest_x, range_end_x);
        if (y_changes)
            axis_y->setRange(smallest_y, largest_y);
    }
    const DrawingColumns drawing = drawing_columns();
    const QVector<QVector<QPointF>> drawn = store.drawn_columns(drawing);
    for (int column = 0; column < drawn_columns; ++column)
        static_cast<QLineSeries *>(all.at(column))->replace(drawn.at(column));
    last_redraw_nanoseconds = since_redraw.nsecsElapsed();
}

void ChartWidget::redraw_and_paint_later()
{
    // The scene asks for its paint in the next pass of the event loop, where
    // it would run right after this redraw, before any timer. Held back until
    // a timer of its own fires, the paint is a task of its own, and the window
    // answers in between.
    if (chart_view->isVisible()) {
        chart_view->setUpdatesEnabled(false);
        paint_timer.start(0);
    }
    redraw();
}

bool ChartWidget::eventFilter(QObject *watched, QEvent *event)
{
    // The view hears of being shown before its first paint.
    if (watched == chart_view && event->type() == QEvent::Show && drawing_stale)
        redraw();
    return QWidget::eventFilter(watched, event);
}

void ChartWidget::clear_chart()
{
    // The Y range stays what the last accepted row made it, drawn or not.
    if (ranges_pending && has_finite_y)
        axis_y->setRange(smallest_y, largest_y);
    chart->removeAllSeries();
    axis_x->setRange(0, 0);
    start_time = clock();
    store.reset(0);
    ranges_pending = false;
    drawing_stale = false;
    redraw_timer.stop();
}
