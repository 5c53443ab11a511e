#pragma once

#include <QChartView>

// A chart view that remembers how long its last paint took, so that the chart
// can space its redraws to leave the window time for everything else, and
// that turns the mouse into requests to zoom and pan the time axis.
class ChartTimedView : public QtCharts::QChartView
{
    Q_OBJECT

public:
    explicit ChartTimedView(QtCharts::QChart *chart, QWidget *parent = nullptr);

    qint64 last_paint_nanoseconds() const { return last_paint; }

signals:
    // The wheel: the time axis should show `factor` times its span (below 1
    // zooms in), the X under the pointer, `at` in view pixels, staying put.
    void zoom_requested(double factor, double at);
    // A drag: the time axis should move by `pixels` view pixels (positive:
    // the drawing moves right).
    void pan_requested(double pixels);
    // A double-click: back to following the newest rows.
    void follow_requested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    qint64 last_paint = 0;
    bool dragging = false;
    double drag_x = 0;
};
