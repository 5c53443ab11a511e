#pragma once

#include <QPointF>
#include <QVector>

#include <cstdint>
#include <deque>
#include <memory>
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

// Every point of the live chart, kept compactly until the chart is cleared:
// one double per point in blocks that never move (so growing never copies what
// is stored), the elapsed seconds as runs of equal X over the points in the
// order they were read, and per column a tree of extremes over groups of 64
// rows, so the drawing of any stretch of rows costs the same however many
// rows it spans.
class ChartPointStore
{
public:
    // Empties the store for rows of `columns` fields.
    void reset(int columns);

    int column_count() const { return columns; }
    // Points of `column`; a row being appended has points in its first columns only.
    qint64 point_count(int column) const;
    double value(int column, qint64 row) const;
    qint64 x(int column, qint64 row) const;

    // Appends the next point in reading order: column 0 to the last of one
    // row, then the next row.
    void append(qint64 x, double y);

    // The points to draw for `column`: for each run of consecutive points in
    // one drawing column, its first, smallest, largest and last finite value,
    // in arrival order and each point once. Non-finite values are left out.
    QVector<QPointF> drawn_points(int column, const DrawingColumns &drawing) const;

    // Heap bytes held, everything included.
    std::size_t memory_bytes() const;

private:
    static constexpr int block_shift = 13;
    static constexpr qint64 block_size = qint64(1) << block_shift;
    static constexpr int group_shift = 6;
    static constexpr int summary_levels = 5;

    // Rows of one column: first and last finite value, smallest and largest
    // (earliest of equal ones); -1 where the rows hold no finite value.
    struct Extremes
    {
        qint64 first = -1;
        qint64 last = -1;
        qint64 smallest = -1;
        qint64 largest = -1;
    };

    struct Column
    {
        std::vector<std::unique_ptr<double[]>> blocks;
        // summaries[k][i] covers rows i * 64^(k+1) .. (i+1) * 64^(k+1) - 1.
        std::vector<Extremes> summaries[summary_levels];
        qint64 size = 0;
    };

    struct Run
    {
        qint64 x;
        qint64 first_point;
    };

    static double value_in(const Column &column, qint64 row)
    {
        return column.blocks[std::size_t(row >> block_shift)][std::size_t(row & (block_size - 1))];
    }
    Extremes combine(const Column &column, const Extremes &earlier, const Extremes &later) const;
    Extremes item(const Column &column, int level, qint64 index) const;
    Extremes scan_rows(const Column &column, qint64 begin, qint64 end) const;
    Extremes extremes(const Column &column, qint64 begin, qint64 end) const;
    qint64 rows_before_point(int column, qint64 point) const;
    qint64 x_of_point(qint64 point) const;

    int columns = 0;
    std::vector<Column> column_data;
    std::deque<Run> runs;
    qint64 total_points = 0;
    bool x_never_decreased = true;
};
