#pragma once

#include "panels/chart_point_store.h"
#include "panels/chart_time_axis.h"

#include <QPointF>
#include <QVector>

// The points to draw for a shown stretch of X on any time axis, or for a
// plot of one column against another. Where few rows are shown, every one of
// them is read back from the store's files and the first, smallest, largest
// and last value of each device pixel column are drawn, which draws what all
// points would; where many are, the same is taken of each stored run's
// extremes (at the run's place: exact for whole seconds and sample numbers,
// spread over the run's receive times for seconds), so the cost is bounded
// by the runs shown, not the rows.
class ChartFineDrawing
{
public:
    // At most this many rows are read back for one drawing.
    static constexpr qint64 exact_row_limit = 60'000;
    // Plotting one column against another draws at most this many rows: the newest.
    static constexpr qint64 xy_row_limit = 20'000;

    ChartFineDrawing(const ChartPointStore &store, ChartTimeAxis axis, double start_ms);

    // X of `row` on the time axis (of its first column's point).
    double row_x(qint64 row) const;
    // X of the first and of the last stored row; false while there is none.
    bool x_extent(double *first_x, double *last_x) const;
    // The first row whose receive time is at or after `ms` (receive times
    // are taken to rise).
    qint64 first_row_from(double ms) const;

    // The stretch first_x .. last_x, shown over `width` device pixels from `left`.
    QVector<QVector<QPointF>> over_time(double first_x, double last_x, double left, double width) const;
    // Rows first_row .. end_row - 1 (the newest xy_row_limit of them): the
    // value of `x_column` against every column's; the X column's own is empty.
    QVector<QVector<QPointF>> against_column(int x_column, qint64 first_row, qint64 end_row) const;

private:
    double x_of_ms(double ms) const { return (ms - start_ms) / 1000.0; }
    bool run_overlaps(const ChartPointStore::RunSpan &run, qint64 run_index, double first_x, double last_x) const;
    QVector<QVector<QPointF>> exact(const std::vector<std::pair<qint64, qint64>> &rows, double first_x, double left,
                                    double pixels_per_x) const;
    QVector<QVector<QPointF>> from_runs(qint64 first_run, qint64 end_run, double first_x, double left,
                                        double pixels_per_x) const;

    const ChartPointStore &store;
    const ChartTimeAxis axis;
    const double start_ms;
};
