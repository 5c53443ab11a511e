/*
 * Turns a shown stretch of the chart into point lists, one per column, thinned so that consecutive
 * points in one device pixel column leave at most four. over_time picks the runs that overlap the
 * stretch, adds a neighbour on each side and takes one of two ways: exact reads every row back,
 * from_runs uses the extremes kept with each run. Both feed PixelColumnExtremes in row order and
 * must flush it at the end, or the last pixel column is lost. against_column thins nothing beyond
 * its row limit.
 */
#include "panels/chart_fine_drawing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The first, smallest, largest and last point of each pixel column of one
// series, fed in arrival order.
class PixelColumnExtremes
{
public:
    explicit PixelColumnExtremes(QVector<QPointF> *into) : into(into) {}

    // Only neighbouring points with the same key are merged: a key that comes back later starts a
    // new group, so the points keep their arrival order even when X jumps back.
    void add(qint64 key, qint64 order, double x, double y)
    {
        const Point point{order, x, y};
        if (count == 0 || key != current_key) {
            flush();
            current_key = key;
            roles[0] = roles[1] = roles[2] = roles[3] = point;
            count = 1;
            return;
        }
        roles[3] = point;
        if (y < roles[1].y)
            roles[1] = point;
        if (y > roles[2].y)
            roles[2] = point;
        ++count;
    }

    // Hands on the last column's points.
    void flush()
    {
        if (count == 0 || !into)
            return;
        // One point may hold several roles. Sorting by order puts its copies side by side and the
        // loop keeps one: values 3 and 7 at orders 0 and 1 give orders 0, 0, 1, 1 and so two
        // points.
        std::sort(std::begin(roles), std::end(roles), [](const Point &a, const Point &b) { return a.order < b.order; });
        for (int i = 0; i < 4; ++i) {
            if (i == 0 || roles[i].order != roles[i - 1].order)
                into->append(QPointF(roles[i].x, roles[i].y));
        }
        count = 0;
    }

private:
    struct Point
    {
        qint64 order;
        double x;
        double y;
    };

    QVector<QPointF> *into = nullptr;
    qint64 current_key = 0;
    qint64 count = 0;
    Point roles[4] = {};
};

qint64 pixel_key(double x, double first_x, double left, double pixels_per_x)
{
    // Rounding down, not towards zero, keeps positions just left of 0 out of pixel 0. With left
    // 40, first_x 10 and 2 pixels per unit, x 12.6 falls at 45.2, key 45.
    const double pixel = std::floor(left + (x - first_x) * pixels_per_x);
    // Points far outside are held to a range qint64 can take, since converting a larger double is
    // undefined.
    return qint64(std::clamp(pixel, -1e15, 1e15));
}

} // namespace

ChartFineDrawing::ChartFineDrawing(const ChartPointStore &store, ChartTimeAxis axis, double start_ms)
    : store(store), axis(axis), start_ms(start_ms)
{
}

double ChartFineDrawing::row_x(qint64 row) const
{
    switch (axis) {
    case ChartTimeAxis::whole_seconds:
        return double(store.x(0, row));
    case ChartTimeAxis::seconds:
        return x_of_ms(store.row_time_ms(row));
    case ChartTimeAxis::sample_number:
        break;
    }
    return double(row);
}

bool ChartFineDrawing::x_extent(double *first_x, double *last_x) const
{
    const qint64 rows = store.row_count();
    if (rows == 0)
        return false;
    *first_x = row_x(0);
    *last_x = row_x(rows - 1);
    if (axis == ChartTimeAxis::whole_seconds) {
        // The clock may have gone back: the runs know the true extremes.
        for (qint64 run = 0; run < store.run_count(); ++run) {
            const double x = double(store.run_span(run).x);
            *first_x = std::min(*first_x, x);
            *last_x = std::max(*last_x, x);
        }
    }
    return true;
}

qint64 ChartFineDrawing::first_row_from(double ms) const
{
    // Rows before low are earlier than ms, rows from high on are not. Times 100, 200, 200, 300
    // with ms 200 give row 1; when all are earlier the result is row_count().
    qint64 low = 0;
    qint64 high = store.row_count();
    while (low < high) {
        const qint64 middle = low + (high - low) / 2;
        if (store.row_time_ms(middle) < ms)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

bool ChartFineDrawing::run_overlaps(const ChartPointStore::RunSpan &run, qint64, double first_x, double last_x) const
{
    switch (axis) {
    case ChartTimeAxis::whole_seconds:
        return double(run.x) >= first_x && double(run.x) <= last_x;
    case ChartTimeAxis::seconds:
        return x_of_ms(run.last_ms) >= first_x && x_of_ms(run.first_ms) <= last_x;
    case ChartTimeAxis::sample_number:
        break;
    }
    // A run may begin or end within a row, so point indexes are divided down to rows: points 7 to
    // 12 of three columns cover rows 2 to 4. over_time has already returned for zero columns.
    const int columns = store.column_count();
    const double first_row = double(run.first_point / columns);
    const double last_row = double((run.end_point - 1) / columns);
    return last_row >= first_x && first_row <= last_x;
}

QVector<QVector<QPointF>> ChartFineDrawing::over_time(double first_x, double last_x, double left, double width) const
{
    const int columns = store.column_count();
    const qint64 run_total = store.run_count();
    if (columns == 0 || run_total == 0)
        return QVector<QVector<QPointF>>(columns);
    // The runs shown, and one on either side, so the lines run on to the edges.
    qint64 first_run = -1;
    qint64 last_run = -1;
    // Only the outermost overlapping runs are remembered; when the clock went back, runs between
    // them may lie outside the stretch and are taken along.
    for (qint64 run = 0; run < run_total; ++run) {
        if (run_overlaps(store.run_span(run), run, first_x, last_x)) {
            if (first_run < 0)
                first_run = run;
            last_run = run;
        }
    }
    if (first_run < 0) {
        // Nothing inside: the runs just before and after, if any, still draw
        // the line that crosses the stretch.
        for (qint64 run = 0; run < run_total; ++run) {
            // The last run that starts left of the stretch wins, and the widening below adds the
            // one after it.
            if (row_x(std::min(store.row_count() - 1, store.run_span(run).first_point / columns)) < first_x)
                first_run = run;
        }
        if (first_run < 0)
            first_run = 0;
        last_run = first_run;
    }
    first_run = std::max<qint64>(0, first_run - 1);
    // end_run is exclusive: runs 5 to 8 of 20 become 4 to 9, with end_run 10.
    const qint64 end_run = std::min(run_total, last_run + 2);
    const double pixels_per_x = last_x > first_x ? width / (last_x - first_x) : 0;

    const qint64 first_row = store.run_span(first_run).first_point / columns;
    // Rounded up so that a row the last run ends inside is included: end point 13 of three columns
    // gives end row 5.
    const qint64 end_row =
        std::min(store.row_count(), (store.run_span(end_run - 1).end_point + columns - 1) / columns);
    if (end_row - first_row <= exact_row_limit)
        return exact({{first_row, end_row}}, first_x, left, pixels_per_x);
    return from_runs(first_run, end_run, first_x, left, pixels_per_x);
}

QVector<QVector<QPointF>> ChartFineDrawing::exact(const std::vector<std::pair<qint64, qint64>> &rows, double first_x,
                                                  double left, double pixels_per_x) const
{
    const int columns = store.column_count();
    QVector<QVector<QPointF>> drawn(columns);
    std::vector<PixelColumnExtremes> extremes;
    extremes.reserve(std::size_t(columns));
    // Each collector keeps a pointer into drawn, so drawn must not be resized from here on.
    for (int column = 0; column < columns; ++column)
        extremes.emplace_back(&drawn[column]);
    for (const auto &[begin, end] : rows) {
        for (qint64 row = begin; row < end; ++row) {
            const double x = row_x(row);
            const qint64 key = pixel_key(x, first_x, left, pixels_per_x);
            for (int column = 0; column < columns; ++column) {
                const double y = store.value(column, row);
                if (std::isfinite(y))
                    extremes[std::size_t(column)].add(key, row, x, y);
            }
        }
    }
    for (PixelColumnExtremes &column : extremes)
        column.flush();
    return drawn;
}

QVector<QVector<QPointF>> ChartFineDrawing::from_runs(qint64 first_run, qint64 end_run, double first_x, double left,
                                                      double pixels_per_x) const
{
    const int columns = store.column_count();
    QVector<QVector<QPointF>> drawn(columns);
    for (int column = 0; column < columns; ++column) {
        PixelColumnExtremes extremes(&drawn[column]);
        for (qint64 run = first_run; run < end_run; ++run) {
            const ChartPointStore::RunSpan span = store.run_span(run);
            ChartPointStore::RolePoint roles[4];
            const int count = store.run_roles(column, run, roles);
            const qint64 first_row = store.first_row_at_point(column, span.first_point);
            // The steps from the run's first row to its last, at least 1 so that a run of one row
            // does not divide by zero. In a run of rows 10 to 19 received from 1000 to 1900 ms,
            // row 13 is placed at 1000 + 900 * 3 / 9 = 1300 ms.
            const qint64 rows = std::max<qint64>(1, store.first_row_at_point(column, span.end_point) - first_row - 1);
            for (int i = 0; i < count; ++i) {
                double x = double(roles[i].row);
                if (axis == ChartTimeAxis::whole_seconds)
                    x = double(span.x);
                else if (axis == ChartTimeAxis::seconds)
                    x = x_of_ms(span.first_ms + (span.last_ms - span.first_ms) * double(roles[i].row - first_row) / double(rows));
                // One collector spans all runs of the column, so neighbouring runs in one pixel
                // column still shrink to four points.
                extremes.add(pixel_key(x, first_x, left, pixels_per_x), roles[i].row, x, roles[i].value);
            }
        }
        extremes.flush();
    }
    return drawn;
}

QVector<QVector<QPointF>> ChartFineDrawing::against_column(int x_column, qint64 first_row, qint64 end_row) const
{
    const int columns = store.column_count();
    QVector<QVector<QPointF>> drawn(columns);
    if (x_column < 0 || x_column >= columns)
        return drawn;
    end_row = std::min(end_row, store.row_count());
    // With end_row 50000 and first_row 0 this starts at row 30000. With fewer rows than the limit
    // the lower bound is negative, which the next line corrects.
    first_row = std::clamp(first_row, end_row - xy_row_limit, end_row);
    first_row = std::max<qint64>(first_row, 0);
    for (int column = 0; column < columns; ++column)
        drawn[column].reserve(int(end_row - first_row));
    for (qint64 row = first_row; row < end_row; ++row) {
        const double x = store.value(x_column, row);
        if (!std::isfinite(x))
            continue;
        for (int column = 0; column < columns; ++column) {
            const double y = store.value(column, row);
            if (column != x_column && std::isfinite(y))
                drawn[column].append(QPointF(x, y));
        }
    }
    return drawn;
}
