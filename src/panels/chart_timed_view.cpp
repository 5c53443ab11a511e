/*
 * Wraps the base class's paint in a timer and overwrites last_paint once that paint returns.
 */
#include "panels/chart_timed_view.h"

#include <QElapsedTimer>

ChartTimedView::ChartTimedView(QtCharts::QChart *chart, QWidget *parent) : QChartView(chart, parent) {}

void ChartTimedView::paintEvent(QPaintEvent *event)
{
    QElapsedTimer timer;
    timer.start();
    QChartView::paintEvent(event);
    last_paint = timer.nsecsElapsed();
}
