#pragma once

#include "panels/chart_point_store.h"
#include "panels/chart_time_axis.h"
#include "text/chunk_span.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QVector>
#include <QElapsedTimer>
#include <QPointF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

namespace QtCharts {
class QAbstractSeries;
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;
}
class ChartControls;
class ChartSaver;
class ChartTimedView;
class QPushButton;

// The "Chart" page: plots rows of comma-separated numbers against the seconds
// since the chart was started or cleared, one line series per column.
//
// Every accepted point stays in the chart's own store until "Clear Chart".
// Qt Charts recomputes the geometry of every point a series holds whenever a
// range or a series changes, so the series hold only what a drawing of the
// plot's width needs (see ChartPointStore::drawn_points), and they and the
// axes are brought up to date at most once per batch of rows, at most 30 times
// a second (less often when a redraw and its paint take longer than a fifth of
// that), and only while the chart is in view. A row itself costs the same
// however many are stored: storing its points and updating running extremes.
//
// Below sit the chart's choices (ChartControls). With all of them at their
// first values the chart is the plain one described above; any other choice,
// a zoom or a pan draws through ChartFineDrawing over the shown stretch,
// with axis ticks at round numbers.
class ChartWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ChartWidget(QWidget *parent = nullptr);

    // Rows of more fields are not plotted: every series costs the chart and
    // every redraw, and a row of thousands of numbers is no device's reading.
    static constexpr int max_columns = 64;

    enum class Axes { shared, per_column, normalised };

    void update_chart_data(const QString &text);
    // Received chunks, each decoded by the receive rule and taken as one
    // text, all at the time of the call; `received_ms` (since the epoch,
    // UTC) is their receive time, 0 for the time of the call.
    void append_chunks(const ChunkSpan &chunks, qint64 received_ms = 0);
    void append_chunks(const QList<QByteArray> &chunks, qint64 received_ms = 0)
    {
        append_chunks(ChunkSpan(chunks), received_ms);
    }
    void clear_chart();
    // A row of numbers read elsewhere (a Modbus poll), at the time of the
    // call; the names label the series when the row is the chart's first.
    void append_values(const QVector<double> &values, const QStringList &names);

    // The series' names: from a header row, else "Column 1" on.
    QStringList column_names() const;
    // Hides or shows a series, as a click on its legend entry does.
    void set_column_hidden(int column, bool hidden);
    bool column_hidden(int column) const;

    // The time axis zoomed by `factor` around `x` (in axis units), as the
    // wheel does; the chart stops following the newest rows.
    void zoom_time(double factor, double x);
    // The shown stretch moved by `dx` axis units; stops following.
    void pan_time(double dx);
    // Back to following the newest rows (and the window choice).
    void follow_newest();
    bool following() const { return !zoomed; }

    // Saves in the background; the outcome comes as a notice.
    bool save_image(const QString &path);
    // Every stored row, or those of the shown stretch of time.
    bool save_data(const QString &path, bool shown_rows_only);
    ChartSaver *saver() const { return chart_saver; }

    // Brings the series and the axis ranges up to date with the stored rows
    // now, if the chart is in view; otherwise when it comes into view.
    void redraw();

    // Every accepted point, per column (series) in arrival order. Non-finite
    // values are stored but never drawn: the line joins the finite points
    // around them.
    const ChartPointStore &stored_points() const { return store; }

    QtCharts::QChart *chart = nullptr;
    QtCharts::QChartView *chart_view = nullptr;
    QPushButton *clear_button = nullptr;
    QtCharts::QValueAxis *axis_x = nullptr;
    QtCharts::QValueAxis *axis_y = nullptr;
    QDateTime start_time;
    ChartControls *controls = nullptr;

    // Where "now" comes from; tests put a clock of their own here. Elapsed
    // seconds do not depend on the time zone, and readings in UTC spare the
    // time-zone lookup that every local reading and every difference to a
    // local time makes: four of them per row.
    std::function<QDateTime()> clock = &QDateTime::currentDateTimeUtc;

signals:
    // Something the user should know about the chart, to show in the status.
    void notice(const QString &text);

private:
    bool too_wide(QStringView text);
    // Plots the row if it is one; elapsed() gives the seconds for each point.
    template <typename Elapsed>
    void add_row(QStringView text, Elapsed elapsed);
    qint64 elapsed_seconds();
    void take_into_column(int column, double value);
    void take_into_ranges(qint64 x, double y);
    void schedule_redraw();
    void redraw_and_paint_later();
    DrawingColumns drawing_columns() const;
    bool eventFilter(QObject *watched, QEvent *event) override;

    // The chart as the Part of the plain chart draws it: no choice, no zoom.
    bool plain() const;
    ChartTimeAxis time_axis() const;
    Axes axes() const;
    void choices_changed();
    // redraw, paused or not.
    void draw_now();
    void redraw_plain(const QList<QtCharts::QAbstractSeries *> &all, int drawn_columns);
    void redraw_chosen(const QList<QtCharts::QAbstractSeries *> &all, int drawn_columns);
    // The shown X range for the chosen time axis, following or zoomed.
    bool shown_x_range(double *first_x, double *last_x) const;
    void apply_round_ticks(QtCharts::QValueAxis *axis, double first, double last, double pixels);
    void restore_plain_ticks();
    void update_names(const std::vector<std::pair<double, double>> &ranges);
    void take_header(QStringView text);
    void place_controls();
    void choose_save_file(bool image, bool shown_rows_only);

    ChartPointStore store;
    // The values of the row being read, kept for the next row's.
    std::vector<double> row_values;

    // Extremes of everything stored since the last clear, kept as rows arrive
    // so that a row costs the same however many points are stored. Only finite
    // values count: an infinite or undefined value would make the Y range
    // useless, so such points are stored but never widen an axis.
    double smallest_x = 0;
    double smallest_y = 0;
    double largest_y = 0;
    bool has_finite_y = false;

    // The X range end that the last accepted row read, and whether its ranges
    // still wait to be applied.
    double range_end_x = 0;
    bool ranges_pending = false;

    bool drawing_stale = false;
    QTimer redraw_timer;
    QTimer paint_timer;
    // Since the start of the last redraw, which took the given time without
    // its paint.
    QElapsedTimer since_redraw;
    qint64 last_redraw_nanoseconds = 0;
    ChartTimedView *timed_view = nullptr;
    // Told once for the life of the chart, not again after a clear.
    bool told_of_wide_rows = false;

    // Per column, the smallest and largest finite value since the clear.
    std::vector<std::pair<double, double>> column_extremes;
    std::vector<bool> hidden_columns;
    // The names of a header row while the chart is empty, and of the columns.
    QStringList header_names;
    QStringList names_from_device;
    // The shown X range while zoomed or panned.
    bool zoomed = false;
    double zoom_first_x = 0;
    double zoom_last_x = 0;
    // Whether the axes show the plain chart's ticks.
    bool plain_ticks = true;
    QString plain_label_format;
    ChartSaver *chart_saver = nullptr;
    // The last reading of the clock, and the receive time of the rows being
    // read (0: the reading's), in milliseconds since the epoch.
    double last_reading_ms = 0;
    double row_received_ms = 0;
};
