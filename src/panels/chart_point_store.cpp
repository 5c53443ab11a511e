/*
 * Stores the chart's points as they arrive and picks the few that need drawing. reset sets the
 * number of columns; then begin_row gives a row's time and append takes its values column by
 * column, so a point's index is row * columns + column. Consecutive points with equal X form a
 * run, which keeps each column's first, smallest, largest and last finite value. A run closed by
 * the next one is folded into summaries of growing groups, and draw combines those for each
 * drawing column instead of reading single points back.
 */
#include "panels/chart_point_store.h"

#include <algorithm>
#include <cmath>

DrawingColumns DrawingColumns::per_pixel(double left, double width, double first_x, double last_x)
{
    DrawingColumns drawing;
    drawing.by_pixel = true;
    drawing.left = left;
    drawing.first_x = first_x;
    drawing.pixels_per_x = last_x > first_x ? width / (last_x - first_x) : 0;
    return drawing;
}

qint64 DrawingColumns::column_of(qint64 x) const
{
    if (!by_pixel)
        return x;
    return qint64(std::floor(left + (double(x) - first_x) * pixels_per_x));
}

ChartPointStore::ChartPointStore(qint64 longest_run) : longest_run(std::clamp<qint64>(longest_run, 1, longest_run_points))
{
}

void ChartPointStore::reset(int column_total)
{
    columns = std::max(column_total, 0);
    total_points = 0;
    next_column = 0;
    column_rows.assign(std::size_t(columns), 0);
    open_run_first_row.assign(std::size_t(columns), 0);
    runs.clear();
    column_runs.clear();
    column_runs.shrink_to_fit();
    column_runs.resize(std::size_t(columns));
    x_never_decreased = true;
    values.clear();
    row_times.clear();
    current_row_ms = 0;
    run_hint = 0;
}

// Must come before the row's first append, which records this time; without it the row gets the
// time of the row before.
void ChartPointStore::begin_row(double received_ms)
{
    current_row_ms = received_ms;
}

ChartPointStore::RunSpan ChartPointStore::run_span(qint64 run) const
{
    const Run &item = runs[std::size_t(run)];
    const qint64 end = run + 1 < qint64(runs.size()) ? runs[std::size_t(run + 1)].first_point : total_points;
    return {item.x, item.first_ms, item.last_ms, item.first_point, end};
}

int ChartPointStore::run_roles(int column, qint64 run, RolePoint roles[4]) const
{
    const RunExtremes &item = column_runs[std::size_t(column)].runs[std::size_t(run)];
    if (item.rows[first] == no_row)
        return 0;
    // The rows kept with a run are offsets from the column's first row in it; base turns them into
    // row numbers of the column.
    const qint64 base = rows_before_point(column, runs[std::size_t(run)].first_point);
    RolePoint found[4];
    for (int role = first; role <= last; ++role)
        found[role] = {base + item.rows[role], item.values[role]};
    // One value can fill several roles, so repeats are dropped after sorting: a run with a single
    // finite value gives one point.
    std::sort(std::begin(found), std::end(found), [](const RolePoint &a, const RolePoint &b) { return a.row < b.row; });
    int count = 0;
    for (int i = 0; i < 4; ++i) {
        if (i == 0 || found[i].row != found[i - 1].row)
            roles[count++] = found[i];
    }
    return count;
}

qint64 ChartPointStore::point_count(int column) const
{
    return column_rows.at(std::size_t(column));
}

double ChartPointStore::value(int column, qint64 row) const
{
    return values.at(row * columns + column);
}

qint64 ChartPointStore::x(int column, qint64 row) const
{
    return runs[std::size_t(run_of_point(row * columns + column))].x;
}

qint64 ChartPointStore::run_of_point(qint64 point) const
{
    const auto run_count = qint64(runs.size());
    const auto holds = [&](qint64 run) {
        return run < run_count && runs[std::size_t(run)].first_point <= point
               && (run + 1 == run_count || point < runs[std::size_t(run + 1)].first_point);
    };
    // Reading on in row order is answered by the hinted run or the one after it, without a search.
    // The hint is updated although the method is const.
    if (holds(run_hint))
        return run_hint;
    if (holds(run_hint + 1))
        return ++run_hint;
    // The last run whose first point is not after `point`.
    qint64 low = 0;
    // low stays on a run that starts at or before the point, high past it. Runs starting at 0, 4,
    // 9 and 12 with point 10 narrow from 0..4 to 2..4 to 2..3, giving run 2.
    qint64 high = run_count;
    while (high - low > 1) {
        const qint64 middle = low + (high - low) / 2;
        if (runs[std::size_t(middle)].first_point <= point)
            low = middle;
        else
            high = middle;
    }
    run_hint = low;
    return low;
}

void ChartPointStore::start_run(qint64 x)
{
    // Once X has fallen, x_never_decreased stays false until reset, and end_of_drawing_column uses
    // a step by step scan instead of its search.
    if (!runs.empty()) {
        if (x < runs.back().x)
            x_never_decreased = false;
        fold_into_summaries(qint64(runs.size()) - 1);
    }
    // first_point is total_points before the new point is counted, so append has to call this
    // first.
    runs.push_back({x, total_points, current_row_ms, current_row_ms});
    RunExtremes empty{};
    std::fill(std::begin(empty.rows), std::end(empty.rows), no_row);
    // Every column gets an entry, even one that receives no point in this run, so that run numbers
    // mean the same in all columns.
    for (ColumnRuns &data : column_runs)
        data.runs.push_back(empty);
    open_run_first_row = column_rows;
}

// Needs at least one column. Values come in column order, and the row wraps by itself.
void ChartPointStore::append(qint64 x, double y)
{
    // A long stretch of one X is split at longest_run points, so neighbouring runs can share an X.
    if (runs.empty() || runs.back().x != x || total_points - runs.back().first_point >= longest_run)
        start_run(x);
    const int column = next_column;
    next_column = next_column + 1 == columns ? 0 : next_column + 1;
    if (column == 0)
        row_times.append(current_row_ms);
    runs.back().last_ms = current_row_ms;
    const qint64 row = column_rows[std::size_t(column)]++;
    ++total_points;
    // A value that is not finite is still stored and counted, which keeps the point index in step,
    // but it takes no part in the extremes.
    values.append(y);
    if (!std::isfinite(y))
        return;

    RunExtremes &found = column_runs[std::size_t(column)].runs.back();
    const auto offset = quint32(row - open_run_first_row[std::size_t(column)]);
    // The first finite value takes all four roles; after that the strict comparisons leave a tie
    // with the earliest value.
    if (found.rows[first] == no_row) {
        std::fill(std::begin(found.values), std::end(found.values), y);
        std::fill(std::begin(found.rows), std::end(found.rows), offset);
        return;
    }
    found.values[last] = y;
    found.rows[last] = offset;
    if (y < found.values[smallest]) {
        found.values[smallest] = y;
        found.rows[smallest] = offset;
    }
    if (y > found.values[largest]) {
        found.values[largest] = y;
        found.rows[largest] = offset;
    }
}

// A run is folded into the summaries once it is closed: it changes no more.
void ChartPointStore::fold_into_summaries(qint64 run)
{
    for (ColumnRuns &data : column_runs) {
        const Extremes closed = scan_runs(data, run, run + 1);
        for (int level = 0; level < summary_levels; ++level) {
            // Level 0 groups 2^group_shift runs, and each further level that many groups of the
            // one below. With a group_shift of 4, run 35 goes into item 2 of level 0 and item 0 of
            // level 1.
            const int shift = group_shift * (level + 1);
            ChartBlockArray<Extremes, 10> &items = data.summaries[level];
            // The run at a group's start opens its item, so runs must be folded once each and in
            // order, or run >> shift would miss the item.
            if ((run & ((qint64(1) << shift) - 1)) == 0)
                items.push_back(Extremes{});
            Extremes &item = items[std::size_t(run >> shift)];
            item = combine(item, closed);
        }
    }
}

// The arguments must be in run order: first comes from one, last from the other, and a tie stays
// with the earlier. A negative run marks an empty side, which changes nothing.
ChartPointStore::Extremes ChartPointStore::combine(const Extremes &earlier, const Extremes &later)
{
    if (earlier.runs[first] < 0)
        return later;
    if (later.runs[first] < 0)
        return earlier;
    Extremes both = earlier;
    both.runs[last] = later.runs[last];
    if (later.lowest < earlier.lowest) {
        both.runs[smallest] = later.runs[smallest];
        both.lowest = later.lowest;
    }
    if (later.highest > earlier.highest) {
        both.runs[largest] = later.runs[largest];
        both.highest = later.highest;
    }
    return both;
}

// Runs begin .. end - 1, one by one.
ChartPointStore::Extremes ChartPointStore::scan_runs(const ColumnRuns &data, qint64 begin, qint64 end)
{
    Extremes found;
    for (qint64 run = begin; run < end; ++run) {
        const RunExtremes &item = data.runs[std::size_t(run)];
        if (item.rows[first] == no_row)
            continue;
        if (found.runs[first] < 0) {
            std::fill(std::begin(found.runs), std::end(found.runs), run);
            found.lowest = item.values[smallest];
            found.highest = item.values[largest];
            continue;
        }
        found.runs[last] = run;
        if (item.values[smallest] < found.lowest) {
            found.lowest = item.values[smallest];
            found.runs[smallest] = run;
        }
        if (item.values[largest] > found.highest) {
            found.highest = item.values[largest];
            found.runs[largest] = run;
        }
    }
    return found;
}

// Extremes of the closed runs begin .. end - 1: the unaligned ends run by run
// or summary by summary, the aligned middle from the summaries a level up, so
// at most 2 * 15 items per level whatever the span.
ChartPointStore::Extremes ChartPointStore::closed_extremes(const ColumnRuns &data, qint64 begin, qint64 end)
{
    const qint64 group_mask = (qint64(1) << group_shift) - 1;
    Extremes front;
    Extremes back;
    // In each pass from level 0 on, begin and end count that level's groups. With groups of 16,
    // runs 5 to 99 split into a front of 5 to 15, a back of 96 to 99 and, one level up, items 1 to
    // 5.
    for (int level = -1; begin < end; ++level) {
        if (level == -1) {
            const qint64 front_end = std::min(end, (begin + group_mask) & ~group_mask);
            front = scan_runs(data, begin, front_end);
            begin = front_end;
            const qint64 back_begin = std::max(begin, end & ~group_mask);
            back = scan_runs(data, back_begin, end);
            end = back_begin;
        } else {
            const ChartBlockArray<Extremes, 10> &items = data.summaries[level];
            // The top level has nothing above it, so whatever is left is taken item by item until
            // begin meets end.
            const bool top = level == summary_levels - 1;
            while (begin < end && (top || (begin & group_mask) != 0))
                front = combine(front, items[std::size_t(begin++)]);
            // Walks backwards, so each item goes in as the earlier side.
            while (begin < end && (end & group_mask) != 0)
                back = combine(items[std::size_t(--end)], back);
        }
        begin >>= group_shift;
        end >>= group_shift;
    }
    return combine(front, back);
}

// The open run is in no summary yet: it joins as a run of its own.
ChartPointStore::Extremes ChartPointStore::extremes(const ColumnRuns &data, qint64 begin, qint64 end) const
{
    const qint64 open_run = qint64(runs.size()) - 1;
    if (end <= open_run)
        return closed_extremes(data, begin, end);
    return combine(closed_extremes(data, begin, open_run), scan_runs(data, std::max(begin, open_run), end));
}

// The first run after `run` that falls into another drawing column than `key`.
qint64 ChartPointStore::end_of_drawing_column(qint64 run, qint64 key, const DrawingColumns &drawing) const
{
    const auto run_count = qint64(runs.size());
    // When X has gone back, a later run may return to the same column, so only the unbroken
    // stretch from run counts.
    if (!x_never_decreased) {
        qint64 next = run + 1;
        while (next < run_count && drawing.column_of(runs[std::size_t(next)].x) == key)
            ++next;
        return next;
    }
    // Rising X: the columns rise too. Strides that double from `run` find a
    // run beyond the column near where it ends, and halving finds the end.
    qint64 inside = run;
    qint64 probe = run + 1;
    // From run 100 this probes 101, 102, 104, 108 and 116; if the column's last run is 110, the
    // halving searches only from 109 to 116 and returns 111.
    for (qint64 stride = 1; probe < run_count && drawing.column_of(runs[std::size_t(probe)].x) <= key; stride *= 2) {
        inside = probe;
        probe = inside + stride;
    }
    qint64 low = inside + 1;
    qint64 high = std::min(probe, run_count);
    while (low < high) {
        const qint64 middle = low + (high - low) / 2;
        if (drawing.column_of(runs[std::size_t(middle)].x) <= key)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// How many points of `column` come before the point with reading index `point`.
qint64 ChartPointStore::rows_before_point(int column, qint64 point) const
{
    if (point <= column)
        return 0;
    // Counts the points column, column + columns and so on below point, as a division rounded up:
    // column 1 of three has points 1, 4 and 7 before point 8, and (8 - 1 + 2) / 3 = 3.
    return (point - column + columns - 1) / columns;
}

QVector<QPointF> ChartPointStore::drawn_points(int column, const DrawingColumns &drawing) const
{
    if (column < 0 || column >= columns)
        return {};
    QVector<QPointF> drawn;
    draw(column, column + 1, drawing, &drawn);
    return drawn;
}

QVector<QVector<QPointF>> ChartPointStore::drawn_columns(const DrawingColumns &drawing) const
{
    QVector<QVector<QPointF>> drawn(columns);
    draw(0, columns, drawing, drawn.data());
    return drawn;
}

// Columns first_column .. end_column - 1 into drawn[0 ..]: the stretches of
// runs in one drawing column are the same for every column, so they are found
// once.
void ChartPointStore::draw(int first_column, int end_column, const DrawingColumns &drawing, QVector<QPointF> *drawn) const
{
    struct Point
    {
        qint64 row;
        double x;
        double y;
    };
    const auto run_count = qint64(runs.size());
    for (qint64 run = 0; run < run_count;) {
        const qint64 next = end_of_drawing_column(run, drawing.column_of(runs[std::size_t(run)].x), drawing);
        for (int column = first_column; column < end_column; ++column) {
            const ColumnRuns &data = column_runs[std::size_t(column)];
            const Extremes found = extremes(data, run, next);
            if (found.runs[first] < 0)
                continue;
            Point points[4];
            for (int role = first; role <= last; ++role) {
                const qint64 holder = found.runs[role];
                const RunExtremes &item = data.runs[std::size_t(holder)];
                const Run &held_by = runs[std::size_t(holder)];
                // The four may come from different runs, so offsets become row numbers before they
                // are compared for order and repeats.
                points[role] = {rows_before_point(column, held_by.first_point) + item.rows[role], double(held_by.x),
                                item.values[role]};
            }
            std::sort(std::begin(points), std::end(points), [](const Point &a, const Point &b) { return a.row < b.row; });
            QVector<QPointF> &into = drawn[column - first_column];
            for (int i = 0; i < 4; ++i) {
                if (i == 0 || points[i].row != points[i - 1].row)
                    into.append(QPointF(points[i].x, points[i].y));
            }
        }
        run = next;
    }
}

std::size_t ChartPointStore::memory_bytes() const
{
    // Capacity is counted rather than size, as that is what is held. The entries of column_runs
    // are counted with the runs, and the loop adds the blocks behind them.
    std::size_t bytes = (column_rows.capacity() + open_run_first_row.capacity()) * sizeof(qint64);
    bytes += runs.memory_bytes() + column_runs.capacity() * sizeof(ColumnRuns);
    for (const ColumnRuns &data : column_runs) {
        bytes += data.runs.memory_bytes();
        for (const auto &level : data.summaries)
            bytes += level.memory_bytes();
    }
    return bytes + values.memory_bytes() + row_times.memory_bytes();
}
