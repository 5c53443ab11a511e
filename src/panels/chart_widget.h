#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>

namespace QtCharts {
class QChart;
class QChartView;
class QValueAxis;
}
class QPushButton;

// The "Chart" page: plots rows of comma-separated numbers against the seconds
// since the chart was started or cleared.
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
};
