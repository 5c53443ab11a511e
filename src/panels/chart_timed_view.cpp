/*
 * Times each paint and turns mouse input over the plot into signals, leaving the axis itself
 * unchanged. A left press in the plot area starts a drag, moves report the distance since the
 * previous move, and the release ends it. Events not used here go on to QChartView.
 */
#include "panels/chart_timed_view.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>

ChartTimedView::ChartTimedView(QtCharts::QChart *chart, QWidget *parent) : QChartView(chart, parent) {}

void ChartTimedView::paintEvent(QPaintEvent *event)
{
    QElapsedTimer timer;
    timer.start();
    QChartView::paintEvent(event);
    last_paint = timer.nsecsElapsed();
}

void ChartTimedView::wheelEvent(QWheelEvent *event)
{
    // Zero for a purely horizontal wheel, which is passed on. One notch up (120) gives factor 0.8,
    // one down 1.25, two up 0.64.
    const int steps = event->angleDelta().y();
    if (steps == 0) {
        QChartView::wheelEvent(event);
        return;
    }
    // One notch (120) zooms by a fifth; wheels with finer steps zoom less.
    emit zoom_requested(std::pow(0.8, steps / 120.0), event->position().x());
    event->accept();
}

void ChartTimedView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && chart()->plotArea().contains(event->localPos())) {
        dragging = true;
        drag_x = event->localPos().x();
        event->accept();
        return;
    }
    // The legend's markers take their clicks from the scene.
    QChartView::mousePressEvent(event);
}

void ChartTimedView::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging) {
        QChartView::mouseMoveEvent(event);
        return;
    }
    const double x = event->localPos().x();
    if (x != drag_x)
        emit pan_requested(x - drag_x);
    // Each request carries only the step since the last move, so a receiver adds them up: moves
    // from 100 to 103 to 110 send 3 and 7.
    drag_x = x;
    event->accept();
}

void ChartTimedView::mouseReleaseEvent(QMouseEvent *event)
{
    if (dragging && event->button() == Qt::LeftButton) {
        dragging = false;
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

void ChartTimedView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && chart()->plotArea().contains(event->localPos())) {
        dragging = false;
        emit follow_requested();
        event->accept();
        return;
    }
    QChartView::mouseDoubleClickEvent(event);
}
