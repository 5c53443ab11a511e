// Rows per second through the live chart with few and with many stored rows,
// against the straightforward way of plotting a row: append each point to its
// series and walk every stored point for the axis ranges. The rows model a
// device sending ten rows a second of slowly varying readings, so that the
// drawn figures show a chart as a user would see it.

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
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

using namespace QtCharts;

namespace {

const int columns = 3;

const QDateTime origin(QDate(2024, 1, 15), QTime(10, 0, 0), Qt::UTC);
const qint64 milliseconds_per_row = 100;

QStringList make_rows(int count)
{
    QRandomGenerator random(7);
    QStringList rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        QStringList fields;
        for (int c = 0; c < columns; ++c)
            fields << QString::number(100 * (c + 1) * std::sin(i / (200.0 * (c + 1))) + random.generateDouble() * 10, 'f', 3);
        rows << fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return rows;
}

// The clock of the simulated device: time moves on by one row interval for
// every row plotted.
struct RowClock
{
    QDateTime now() const { return origin.addMSecs(rows_plotted * milliseconds_per_row); }
    qint64 rows_plotted = 0;
};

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
                points[c].append(QPointF(double(origin.secsTo(clock.now())), values[c]));
            ++clock.rows_plotted;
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
            series[c]->append(double(origin.secsTo(clock.now())), values->at(c));
        ++clock.rows_plotted;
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
        axis_x->setRange(x0, double(origin.secsTo(clock.now())));
        axis_y->setRange(y0, y1);
    }

    QChartView view;
    QChart *chart = new QChart;
    QValueAxis *axis_x = new QValueAxis;
    QValueAxis *axis_y = new QValueAxis;
    QList<QLineSeries *> series;
    RowClock clock;
};

// Microseconds per row over `count` rows; with `rows_per_pass` above 0 the
// event loop runs (and draws) after every so many rows.
double time_rows(const QStringList &rows, int first, int count, const std::function<void(const QString &)> &plot,
                 int rows_per_pass)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        plot(rows.at((first + i) % rows.size()));
        if (rows_per_pass > 0 && (i + 1) % rows_per_pass == 0)
            QCoreApplication::processEvents();
    }
    return timer.nsecsElapsed() / 1000.0 / count;
}

// The two walks over every stored point that a row costs without running
// extremes, on their own.
double time_walks(const QChart *chart, int count)
{
    double sink = 0;
    QElapsedTimer timer;
    for (int i = -1; i < count; ++i) {
        if (i == 0)
            timer.start();
        double y0 = std::numeric_limits<double>::infinity(), y1 = -y0, x0 = y0;
        for (QAbstractSeries *s : chart->series())
            for (const QPointF &p : static_cast<QLineSeries *>(s)->pointsVector()) {
                y0 = std::min(y0, p.y());
                y1 = std::max(y1, p.y());
            }
        for (QAbstractSeries *s : chart->series())
            for (const QPointF &p : static_cast<QLineSeries *>(s)->pointsVector())
                x0 = std::min(x0, p.x());
        sink += y0 + y1 + x0;
    }
    const double elapsed = timer.nsecsElapsed() / 1000.0 / count;
    return sink == 42 ? elapsed + 1 : elapsed;
}

struct Figures
{
    double ours;
    double naive;
    double walks;
};

Figures measure(int stored, const QStringList &rows, int rows_per_pass, int timed_ours, int timed_naive)
{
    const bool draw = rows_per_pass > 0;
    ChartWidget widget;
    RowClock clock;
    widget.clock = [&clock] { return clock.now(); };
    widget.start_time = origin;
    widget.resize(800, 600);
    const auto plot = [&](const QString &row) {
        widget.update_chart_data(row);
        ++clock.rows_plotted;
    };
    for (int i = 0; i < stored; ++i)
        plot(rows.at(i));
    if (draw) {
        widget.show();
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    const double ours = time_rows(rows, stored, timed_ours, plot, rows_per_pass);
    widget.hide();
    const double walks = time_walks(widget.chart, 20);

    NaiveChart naive;
    naive.view.resize(800, 600);
    naive.fill(rows.mid(0, stored));
    if (draw) {
        naive.view.show();
        QCoreApplication::processEvents();
    }
    const double reference =
        time_rows(rows, stored, timed_naive, [&](const QString &row) { naive.update(row); }, rows_per_pass);
    return {ours, reference, walks};
}

void report(const char *title, int stored, const Figures &f)
{
    std::printf("%s, %d stored rows:\n"
                "  ours                                   %12.2f us/row (%9.0f rows/s)\n"
                "  reference: append + walk all points    %12.2f us/row (%9.0f rows/s)  reference/ours %.1fx\n"
                "  the two walks alone                    %12.2f us/row                      walks/ours %.1fx\n",
                title, stored, f.ours, 1e6 / f.ours, f.naive, 1e6 / f.naive, f.naive / f.ours, f.walks,
                f.walks / f.ours);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList rows = make_rows(100000);

    std::printf("update_chart_data, %d columns per row\n", columns);
    const Figures small = measure(1000, rows, 0, 20000, 2000);
    const Figures large = measure(100000, rows, 0, 20000, 40);
    report("data only (view hidden, no events)", 1000, small);
    report("data only (view hidden, no events)", 100000, large);
    std::printf("cost per row at 100000 / at 1000: %.2fx (walk-all-points reference: %.1fx)\n\n",
                large.ours / small.ours, large.naive / small.naive);

    for (const int rows_per_pass : {1, 10}) {
        const Figures small_drawn = measure(1000, rows, rows_per_pass, 500, 100);
        const Figures large_drawn = measure(100000, rows, rows_per_pass, 10 * rows_per_pass, 10);
        const QByteArray title = QStringLiteral("drawn (view shown, events after every %1 rows)").arg(rows_per_pass).toUtf8();
        report(title.constData(), 1000, small_drawn);
        report(title.constData(), 100000, large_drawn);
        std::printf("cost per row at 100000 / at 1000: %.2fx (reference: %.1fx)\n\n",
                    large_drawn.ours / small_drawn.ours, large_drawn.naive / small_drawn.naive);
    }
    return 0;
}
