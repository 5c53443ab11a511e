#pragma once

#include <QDateTime>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <functional>

namespace QtCharts {
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;
}
class QPushButton;

// The "Chart" page: plots rows of comma-separated numbers against the seconds
// since the chart was started or cleared, one line series per column.
class ChartWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ChartWidget(QWidget *parent = nullptr);

    void update_chart_data(const QString &text);
    void clear_chart();

    QtCharts::QChart *chart = nullptr;
    QtCharts::QChartView *chart_view = nullptr;
    QPushButton *clear_button = nullptr;
    QtCharts::QValueAxis *axis_x = nullptr;
    QtCharts::QValueAxis *axis_y = nullptr;
    QDateTime start_time;

    // Where "now" comes from; tests put a clock of their own here. Elapsed
    // seconds do not depend on the time zone, and readings in UTC spare the
    // time-zone lookup that every local reading and every difference to a
    // local time makes: four of them per row.
    std::function<QDateTime()> clock = &QDateTime::currentDateTimeUtc;

private:
    qint64 elapsed_seconds() const;
    void store_point(QtCharts::QLineSeries *series, const QPointF &point);
    void take_into_ranges(const QPointF &point);
    void redraw_series();
    bool eventFilter(QObject *watched, QEvent *event) override;

    // Extremes of everything plotted since the last clear, kept as rows arrive
    // so that a row costs the same however many points are stored. Only finite
    // values count: an infinite or undefined value would make the Y range
    // useless, so such points are stored but never widen an axis.
    double smallest_x = 0;
    double smallest_y = 0;
    double largest_y = 0;
    bool has_finite_y = false;

    bool redraw_pending = false;
    bool redraw_when_shown = false;
};
