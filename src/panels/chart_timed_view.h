#pragma once

#include <QChartView>

// A chart view that remembers how long its last paint took, so that the chart
// can space its redraws to leave the window time for everything else.
class ChartTimedView : public QtCharts::QChartView
{
    Q_OBJECT

public:
    explicit ChartTimedView(QtCharts::QChart *chart, QWidget *parent = nullptr);

    qint64 last_paint_nanoseconds() const { return last_paint; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qint64 last_paint = 0;
};
