#pragma once

#include "panels/chart_block_array.h"
#include "panels/chart_value_file.h"

#include <QPointF>
#include <QVector>

#include <cstdint>
#include <vector>

// Where the stored X values fall on the drawing. Points that fall into one
// column are drawn by their first, smallest, largest and last value, in the
// order they arrived: on a line chart that draws what all of them would.
struct DrawingColumns
{
    // One column per X value (per elapsed second).
    static DrawingColumns per_second() { return {}; }
    // One column per device pixel of a plot whose left edge is at `left` and
    // that shows `first_x` .. `last_x` over `width` pixels.
    static DrawingColumns per_pixel(double left, double width, double first_x, double last_x);

    qint64 column_of(qint64 x) const;

    bool by_pixel = false;
    double left = 0;
    double first_x = 0;
    double pixels_per_x = 0;
};

// Every point of the live chart until the chart is cleared. Points come in
// reading order (column 0 to the last of one row, then the next row), and
// consecutive points of equal X (one elapsed second) form a run. All that the
// drawing needs of a run is, per column, its first, smallest, largest and last
// finite value, so only those stay in memory: memory grows with the elapsed
// seconds, not with the rows. Every value itself goes to a file of the store's
// own (ChartValueFile) and stays readable from there.
//
// Over the runs lies a tree of the same extremes for groups of 16, 16^2, ...
// runs, so that drawing a stretch of many seconds into one pixel column costs
// the same however many seconds it spans.
//
// Reading (value, x) moves read caches, so even const use belongs to one thread.
class ChartPointStore
{
public:
    // Longest run, in points: the rows of a run are counted in 32 bits. A run
    // that long is ended and the next one starts with the same X, which
    // draws the same.
    static constexpr qint64 longest_run_points = qint64(UINT32_MAX) - 1;

    explicit ChartPointStore(qint64 longest_run = longest_run_points);

    // Empties the store for rows of `columns` fields.
    void reset(int columns);

    int column_count() const { return columns; }
    // Points of `column`; a row being appended has points in its first columns only.
    qint64 point_count(int column) const;
    double value(int column, qint64 row) const;
    qint64 x(int column, qint64 row) const;

    // Appends the next point in reading order.
    void append(qint64 x, double y);

    // The receive time of the row whose points come next, in milliseconds
    // since the epoch; told before the row's first point. Rows that are told
    // none take the last time told.
    void begin_row(double received_ms);
    // Rows with every column in.
    qint64 row_count() const { return columns > 0 ? column_rows.back() : 0; }
    // The receive time of `row`, from the file like the values.
    double row_time_ms(qint64 row) const { return row_times.at(row); }

    // What drawings other than the one per second or pixel column read:
    // the runs, and each run's first, smallest, largest and last finite
    // value of a column.
    struct RunSpan
    {
        qint64 x;
        // Receive times of the first and last row with a point in the run.
        double first_ms;
        double last_ms;
        qint64 first_point;
        qint64 end_point;
    };
    struct RolePoint
    {
        qint64 row;
        double value;
    };
    qint64 run_count() const { return qint64(runs.size()); }
    RunSpan run_span(qint64 run) const;
    // Rows of `column` with a point in the points first_point .. end_point - 1.
    qint64 first_row_at_point(int column, qint64 point) const { return rows_before_point(column, point); }
    // Into `roles`, in arrival order and each once; how many (0 when the
    // run holds no finite value of the column).
    int run_roles(int column, qint64 run, RolePoint roles[4]) const;

    // For a copy made elsewhere (a save on another thread): the files'
    // values as they are now.
    const ChartValueFile &value_file() const { return values; }
    const ChartValueFile &row_time_file() const { return row_times; }

    // The points to draw for `column`: for each stretch of consecutive points
    // in one drawing column, its first, smallest (the earliest of equal ones),
    // largest and last finite value, in arrival order and each point once.
    // Non-finite values are left out.
    QVector<QPointF> drawn_points(int column, const DrawingColumns &drawing) const;
    // The same for every column at once, for less than the columns one by one.
    QVector<QVector<QPointF>> drawn_columns(const DrawingColumns &drawing) const;

    // Heap bytes held, everything included; the values in the file are not.
    std::size_t memory_bytes() const;
    // How many values are in the file rather than in memory.
    qint64 values_in_file() const { return values.values_in_file(); }

private:
    enum Role { first, smallest, largest, last };
    static constexpr quint32 no_row = UINT32_MAX;
    static constexpr int group_shift = 4;
    static constexpr int summary_levels = 7;

    // One column in one run: the value and row of each role, rows counted
    // from the run's first row of the column; no_row where the run holds no
    // finite value of the column.
    struct RunExtremes
    {
        double values[4];
        quint32 rows[4];
    };

    // A stretch of runs of one column: the run whose RunExtremes holds each
    // role (-1 where the stretch holds no finite value), and the smallest and
    // largest value, so that combining two looks at no run.
    struct Extremes
    {
        qint64 runs[4] = {-1, -1, -1, -1};
        double lowest = 0;
        double highest = 0;
    };

    // Of one column, apart from the other columns, so that drawing a column
    // reads memory in one stream.
    struct ColumnRuns
    {
        // Item r: run r.
        ChartBlockArray<RunExtremes, 12> runs;
        // summaries[k], item g, covers runs g * 16^(k+1) .. (g+1) * 16^(k+1) - 1;
        // only closed runs (all but the last) are in it.
        ChartBlockArray<Extremes, 10> summaries[summary_levels];
    };

    struct Run
    {
        qint64 x;
        qint64 first_point;
        double first_ms;
        double last_ms;
    };

    void start_run(qint64 x);
    void fold_into_summaries(qint64 run);
    static Extremes combine(const Extremes &earlier, const Extremes &later);
    static Extremes scan_runs(const ColumnRuns &data, qint64 begin, qint64 end);
    static Extremes closed_extremes(const ColumnRuns &data, qint64 begin, qint64 end);
    Extremes extremes(const ColumnRuns &data, qint64 begin, qint64 end) const;
    void draw(int first_column, int end_column, const DrawingColumns &drawing, QVector<QPointF> *drawn) const;
    qint64 end_of_drawing_column(qint64 run, qint64 key, const DrawingColumns &drawing) const;
    qint64 rows_before_point(int column, qint64 point) const;
    qint64 run_of_point(qint64 point) const;

    const qint64 longest_run;
    int columns = 0;
    qint64 total_points = 0;
    int next_column = 0;
    // Per column: rows so far, and the row where the open (last) run begins.
    std::vector<qint64> column_rows;
    std::vector<qint64> open_run_first_row;
    ChartBlockArray<Run, 12> runs;
    std::vector<ColumnRuns> column_runs;
    bool x_never_decreased = true;
    ChartValueFile values;
    ChartValueFile row_times;
    double current_row_ms = 0;
    // The run found last, where reading in order finds the next one.
    mutable qint64 run_hint = 0;
};
