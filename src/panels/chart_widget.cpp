#include "panels/chart_widget.h"

#include "text/chart_row.h"

#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineSeries>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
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

ChartWidget::ChartWidget(QWidget *parent) : QWidget(parent)
{
    chart = new QChart;
    chart_view = new QChartView(chart, this);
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
}

qint64 ChartWidget::elapsed_seconds() const
{
    return start_time.secsTo(clock());
}

// Appends without letting the series announce the point. Announcing it makes
// the chart recompute the on-screen geometry of the whole series, so every row
// would cost time in proportion to the points stored; instead the series are
// redrawn once, when control returns to the event loop, before anything can
// be painted. Taking the point vector out of the series first leaves it
// unshared, so the append copies nothing. This also keeps infinite and
// undefined values, which QXYSeries::append drops, so every series holds one
// point per accepted row.
void ChartWidget::store_point(QLineSeries *series, const QPointF &point)
{
    const QSignalBlocker blocker(series);
    QVector<QPointF> points = series->pointsVector();
    series->replace(QVector<QPointF>());
    points.append(point);
    series->replace(points);

    if (!redraw_pending) {
        redraw_pending = true;
        QMetaObject::invokeMethod(this, &ChartWidget::redraw_series, Qt::QueuedConnection);
    }
}

void ChartWidget::redraw_series()
{
    redraw_pending = false;
    // Out of view the redraw would be wasted, and it costs time in proportion
    // to the points stored: during a flood with another page showing it
    // would run once per batch. The chart catches up when it comes into view.
    if (!chart_view->isVisible()) {
        redraw_when_shown = true;
        return;
    }
    const QList<QAbstractSeries *> all = chart->series();
    for (QAbstractSeries *series : all) {
        auto *line = static_cast<QLineSeries *>(series);
        line->replace(line->pointsVector());
    }
}

bool ChartWidget::eventFilter(QObject *watched, QEvent *event)
{
    // The view hears of being shown before its first paint.
    if (watched == chart_view && event->type() == QEvent::Show && redraw_when_shown) {
        redraw_when_shown = false;
        redraw_series();
    }
    return QWidget::eventFilter(watched, event);
}

void ChartWidget::take_into_ranges(const QPointF &point)
{
    smallest_x = std::min(smallest_x, point.x());
    const double y = point.y();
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

void ChartWidget::update_chart_data(const QString &text)
{
    const std::optional<QVector<double>> row = parse_chart_row(text);
    if (!row)
        return;
    const QVector<double> &values = *row;

    const QList<QAbstractSeries *> earlier = chart->series();
    if (earlier.isEmpty()) {
        smallest_x = std::numeric_limits<double>::infinity();
        has_finite_y = false;
        for (const double value : values) {
            auto *series = new QLineSeries;
            const QPointF point(double(elapsed_seconds()), value);
            // Qt takes the starting ranges of the axes from the points of a
            // series as it is added, and refuses a range that is not finite.
            const bool finite = std::isfinite(value);
            if (finite)
                series->append(point);
            chart->addSeries(series);
            series->attachAxis(axis_x);
            series->attachAxis(axis_y);
            if (!finite)
                store_point(series, point);
            take_into_ranges(point);
        }
        // The row that creates the series sets no range.
        return;
    }
    if (earlier.size() != values.size())
        return;

    for (int i = 0; i < values.size(); ++i) {
        const QPointF point(double(elapsed_seconds()), values.at(i));
        store_point(static_cast<QLineSeries *>(earlier.at(i)), point);
        take_into_ranges(point);
    }

    axis_x->setRange(smallest_x, double(elapsed_seconds()));
    // Until some value is finite there is no sensible Y range; keep the last.
    if (has_finite_y)
        axis_y->setRange(smallest_y, largest_y);
}

void ChartWidget::clear_chart()
{
    chart->removeAllSeries();
    axis_x->setRange(0, 0);
    start_time = clock();
}
