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

void ChartPointStore::reset(int column_total)
{
    columns = column_total;
    column_data.clear();
    column_data.resize(std::size_t(std::max(column_total, 0)));
    runs.clear();
    total_points = 0;
    x_never_decreased = true;
}

qint64 ChartPointStore::point_count(int column) const
{
    return column_data.at(std::size_t(column)).size;
}

double ChartPointStore::value(int column, qint64 row) const
{
    return value_in(column_data.at(std::size_t(column)), row);
}

qint64 ChartPointStore::x(int column, qint64 row) const
{
    return x_of_point(row * columns + column);
}

qint64 ChartPointStore::x_of_point(qint64 point) const
{
    const auto after = std::upper_bound(runs.begin(), runs.end(), point,
                                        [](qint64 p, const Run &run) { return p < run.first_point; });
    return std::prev(after)->x;
}

void ChartPointStore::append(qint64 x, double y)
{
    if (runs.empty() || runs.back().x != x) {
        if (!runs.empty() && x < runs.back().x)
            x_never_decreased = false;
        runs.push_back({x, total_points});
    }
    Column &column = column_data[std::size_t(total_points % columns)];
    ++total_points;

    const qint64 row = column.size++;
    if ((row & (block_size - 1)) == 0)
        column.blocks.emplace_back(new double[block_size]);
    column.blocks.back()[std::size_t(row & (block_size - 1))] = y;

    const bool finite = std::isfinite(y);
    for (int level = 0; level < summary_levels; ++level) {
        const qint64 index = row >> (group_shift * (level + 1));
        std::vector<Extremes> &summaries = column.summaries[level];
        if (qint64(summaries.size()) <= index)
            summaries.emplace_back();
        if (!finite)
            continue;
        Extremes &summary = summaries[std::size_t(index)];
        if (summary.first < 0) {
            summary = {row, row, row, row};
            continue;
        }
        summary.last = row;
        if (y < value_in(column, summary.smallest))
            summary.smallest = row;
        if (y > value_in(column, summary.largest))
            summary.largest = row;
    }
}

ChartPointStore::Extremes ChartPointStore::combine(const Column &column, const Extremes &earlier,
                                                   const Extremes &later) const
{
    if (earlier.first < 0)
        return later;
    if (later.first < 0)
        return earlier;
    Extremes both = earlier;
    both.last = later.last;
    if (value_in(column, later.smallest) < value_in(column, earlier.smallest))
        both.smallest = later.smallest;
    if (value_in(column, later.largest) > value_in(column, earlier.largest))
        both.largest = later.largest;
    return both;
}

ChartPointStore::Extremes ChartPointStore::item(const Column &column, int level, qint64 index) const
{
    return column.summaries[level][std::size_t(index)];
}

// Rows begin .. end - 1 lie within one block of 64.
ChartPointStore::Extremes ChartPointStore::scan_rows(const Column &column, qint64 begin, qint64 end) const
{
    Extremes found;
    if (begin >= end)
        return found;
    const double *values = &column.blocks[std::size_t(begin >> block_shift)][std::size_t(begin & (block_size - 1))];
    double smallest = 0;
    double largest = 0;
    for (qint64 row = begin; row < end; ++row) {
        const double y = values[row - begin];
        if (!std::isfinite(y))
            continue;
        if (found.first < 0) {
            found = {row, row, row, row};
            smallest = largest = y;
            continue;
        }
        found.last = row;
        if (y < smallest) {
            smallest = y;
            found.smallest = row;
        }
        if (y > largest) {
            largest = y;
            found.largest = row;
        }
    }
    return found;
}

// Extremes of rows begin .. end - 1: the unaligned ends row by row or summary
// by summary, the aligned middle from the summaries a level up, so at most
// 2 * 63 items per level whatever the span.
ChartPointStore::Extremes ChartPointStore::extremes(const Column &column, qint64 begin, qint64 end) const
{
    const qint64 group_mask = (qint64(1) << group_shift) - 1;
    Extremes front;
    Extremes back;
    for (int level = -1; begin < end; ++level) {
        if (level == -1) {
            // Single rows: a plain scan, the bulk of the work.
            const qint64 front_end = std::min(end, (begin + group_mask) & ~group_mask);
            front = scan_rows(column, begin, front_end);
            begin = front_end;
            const qint64 back_begin = std::max(begin, end & ~group_mask);
            back = scan_rows(column, back_begin, end);
            end = back_begin;
        } else if (level == summary_levels - 1) {
            while (begin < end)
                front = combine(column, front, item(column, level, begin++));
            break;
        } else {
            while (begin < end && (begin & group_mask) != 0)
                front = combine(column, front, item(column, level, begin++));
            while (begin < end && (end & group_mask) != 0)
                back = combine(column, item(column, level, --end), back);
        }
        begin >>= group_shift;
        end >>= group_shift;
    }
    return combine(column, front, back);
}

// How many points of `column` come before the point with reading index `point`.
qint64 ChartPointStore::rows_before_point(int column, qint64 point) const
{
    if (point <= column)
        return 0;
    return (point - column + columns - 1) / columns;
}

QVector<QPointF> ChartPointStore::drawn_points(int column, const DrawingColumns &drawing) const
{
    QVector<QPointF> drawn;
    const Column &data = column_data.at(std::size_t(column));
    const auto run_count = qint64(runs.size());
    for (qint64 run = 0; run < run_count;) {
        const qint64 key = drawing.column_of(runs[std::size_t(run)].x);
        qint64 next = run + 1;
        if (x_never_decreased) {
            next = std::partition_point(runs.begin() + run, runs.end(),
                                        [&](const Run &r) { return drawing.column_of(r.x) <= key; })
                   - runs.begin();
        } else {
            while (next < run_count && drawing.column_of(runs[std::size_t(next)].x) == key)
                ++next;
        }
        const qint64 first_point = runs[std::size_t(run)].first_point;
        const qint64 end_point = next < run_count ? runs[std::size_t(next)].first_point : total_points;
        run = next;

        const qint64 begin_row = rows_before_point(column, first_point);
        const qint64 end_row = rows_before_point(column, end_point);
        if (begin_row >= end_row)
            continue;
        const Extremes found = extremes(data, begin_row, end_row);
        if (found.first < 0)
            continue;
        qint64 rows[4] = {found.first, found.smallest, found.largest, found.last};
        std::sort(rows, rows + 4);
        for (int i = 0; i < 4; ++i) {
            if (i > 0 && rows[i] == rows[i - 1])
                continue;
            drawn.append(QPointF(double(x(column, rows[i])), value_in(data, rows[i])));
        }
    }
    return drawn;
}

std::size_t ChartPointStore::memory_bytes() const
{
    std::size_t bytes = column_data.capacity() * sizeof(Column);
    for (const Column &column : column_data) {
        bytes += column.blocks.capacity() * sizeof(column.blocks[0]);
        bytes += column.blocks.size() * std::size_t(block_size) * sizeof(double);
        for (const std::vector<Extremes> &level : column.summaries)
            bytes += level.capacity() * sizeof(Extremes);
    }
    // A deque allocates fixed blocks of 512 bytes plus a map of pointers to them.
    const std::size_t runs_per_block = 512 / sizeof(Run);
    bytes += (runs.size() / runs_per_block + 1) * (512 + sizeof(void *));
    return bytes;
}
