/*
 * Stores the grid as one flat block of cells and permutes the row numbers in front of it. reset
 * lays down blank cells in plain order, which rotate_rows then disturbs; fill and resize go
 * through row(), so they see rows as displayed.
 */
#include "console/terminal_screen.h"

#include <algorithm>
#include <numeric>

void TerminalScreen::reset(int rows, int columns)
{
    row_count = std::max(1, rows);
    column_count = std::max(1, columns);
    cells.assign(size_t(row_count) * size_t(column_count), TerminalCell());
    order.resize(size_t(row_count));
    std::iota(order.begin(), order.end(), 0);
}

void TerminalScreen::rotate_rows(int top, int bottom, int count)
{
    top = std::clamp(top, 0, row_count);
    bottom = std::clamp(bottom, top, row_count);
    const int height = bottom - top;
    if (height == 0)
        return;
    // Folds the count into 0 .. height - 1, as std::rotate needs: with height 5, a count of -1
    // gives 4, so the last row comes to the top.
    const int shift = ((count % height) + height) % height;
    std::rotate(order.begin() + top, order.begin() + top + shift, order.begin() + bottom);
}

void TerminalScreen::fill(int top, int bottom, int left, int right, const TerminalCell &blank)
{
    left = std::clamp(left, 0, column_count);
    right = std::clamp(right, left, column_count);
    for (int index = std::max(0, top); index < std::min(bottom, row_count); ++index)
        std::fill(row(index) + left, row(index) + right, blank);
}

void TerminalScreen::resize(int rows, int columns)
{
    TerminalScreen resized;
    resized.reset(rows, columns);
    const int kept_columns = std::min(columns, column_count);
    // Copying in displayed order leaves the new order table unrotated.
    for (int index = 0; index < std::min(rows, row_count); ++index)
        std::copy(row(index), row(index) + kept_columns, resized.row(index));
    *this = std::move(resized);
}
