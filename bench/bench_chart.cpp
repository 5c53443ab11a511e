// Rows per second through the live chart with few and with many stored rows,
// against the straightforward way of plotting a row: append each point to its
// series and walk every stored point for the axis ranges.

#include "panels/chart_widget.h"
#include "text/chart_row.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QElapsedTimer>
#include <QLineSeries>
#include <QRandomGenerator>
#include <QValueAxis>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>

using namespace QtCharts;

namespace {

const int columns = 3;

QStringList make_rows(int count)
{
    QRandomGenerator random(7);
    QStringList rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        QStringList fields;
        for (int c = 0; c < columns; ++c)
            fields << QString::number(random.generateDouble() * 1000 - 500, 'f', 3);
        rows << fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return rows;
}

// Plots a row the way a first version would: QLineSeries::append for each
// point, then two walks over every stored point for the ranges.
struct NaiveChart
{
    NaiveChart()
    {
        view.setChart(chart);
        view.setRenderHint(QPainter::Antialiasing);
        chart->legend()->hide();
        chart->addAxis(axis_x, Qt::AlignBottom);
        chart->addAxis(axis_y, Qt::AlignLeft);
        start_time = QDateTime::currentDateTime();
        for (int c = 0; c < columns; ++c) {
            auto *s = new QLineSeries;
            chart->addSeries(s);
            s->attachAxis(axis_x);
            s->attachAxis(axis_y);
            series << s;
        }
    }

    // Fills in one go; filling point by point would take minutes.
    void fill(const QStringList &rows)
    {
        QVector<QVector<QPointF>> points(columns);
        for (const QString &row : rows) {
            const QVector<double> values = *parse_chart_row(row);
            for (int c = 0; c < columns; ++c)
                points[c].append(QPointF(0, values[c]));
        }
        for (int c = 0; c < columns; ++c)
            series[c]->replace(points[c]);
    }

    void update(const QString &text)
    {
        const std::optional<QVector<double>> values = parse_chart_row(text);
        if (!values || values->size() != series.size())
            return;
        for (int c = 0; c < columns; ++c)
            series[c]->append(double(start_time.secsTo(QDateTime::currentDateTime())), values->at(c));
        double y0 = std::numeric_limits<double>::infinity(), y1 = -y0, x0 = y0;
        for (QLineSeries *s : series) {
            for (const QPointF &p : s->pointsVector()) {
                y0 = std::min(y0, p.y());
                y1 = std::max(y1, p.y());
            }
        }
        for (QLineSeries *s : series)
            for (const QPointF &p : s->pointsVector())
                x0 = std::min(x0, p.x());
        axis_x->setRange(x0, double(start_time.secsTo(QDateTime::currentDateTime())));
        axis_y->setRange(y0, y1);
    }

    QChartView view;
    QChart *chart = new QChart;
    QValueAxis *axis_x = new QValueAxis;
    QValueAxis *axis_y = new QValueAxis;
    QList<QLineSeries *> series;
    QDateTime start_time;
};

// Microseconds per row over `count` rows.
double time_rows(const QStringList &rows, int count, const std::function<void(const QString &)> &plot, bool draw)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        plot(rows.at(i % rows.size()));
        if (draw)
            QCoreApplication::processEvents();
    }
    return timer.nsecsElapsed() / 1000.0 / count;
}

struct Figures
{
    double ours;
    double naive;
};

Figures measure(int stored, const QStringList &rows, bool draw, int timed_ours, int timed_naive)
{
    ChartWidget widget;
    widget.resize(800, 600);
    for (int i = 0; i < stored; ++i)
        widget.update_chart_data(rows.at(i));
    if (draw) {
        widget.show();
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    const double ours = time_rows(rows, timed_ours, [&](const QString &row) { widget.update_chart_data(row); }, draw);
    widget.hide();

    NaiveChart naive;
    naive.view.resize(800, 600);
    naive.fill(rows.mid(0, stored));
    if (draw) {
        naive.view.show();
        QCoreApplication::processEvents();
    }
    const double reference = time_rows(rows, timed_naive, [&](const QString &row) { naive.update(row); }, draw);
    return {ours, reference};
}

void report(const char *title, int stored, const Figures &f)
{
    std::printf("%-32s %7d stored rows: %10.2f us/row (%9.0f rows/s)   walk-all-points reference %10.2f us/row (%7.0f rows/s)   reference/ours %.1fx\n",
                title, stored, f.ours, 1e6 / f.ours, f.naive, 1e6 / f.naive, f.naive / f.ours);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList rows = make_rows(100000);

    std::printf("update_chart_data, %d columns per row\n", columns);
    const Figures small = measure(1000, rows, false, 20000, 2000);
    const Figures large = measure(100000, rows, false, 20000, 40);
    report("data only (view hidden)", 1000, small);
    report("data only (view hidden)", 100000, large);
    std::printf("cost per row at 100000 / at 1000: %.2fx (walk-all-points reference: %.1fx)\n\n",
                large.ours / small.ours, large.naive / small.naive);

    const Figures small_drawn = measure(1000, rows, true, 500, 200);
    const Figures large_drawn = measure(100000, rows, true, 20, 10);
    report("drawn (view shown, events each row)", 1000, small_drawn);
    report("drawn (view shown, events each row)", 100000, large_drawn);
    std::printf("cost per row at 100000 / at 1000: %.2fx (walk-all-points reference: %.1fx)\n",
                large_drawn.ours / small_drawn.ours, large_drawn.naive / small_drawn.naive);
    return 0;
}
