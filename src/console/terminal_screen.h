#pragma once

#include "console/terminal_cell.h"

#include <vector>

// The cells of one screen buffer, rows × columns. Rows are reached through
// an order table, so scrolling a region moves a few row numbers instead of
// every cell: a device that scrolls a line costs what the line costs.
class TerminalScreen
{
public:
    int rows() const { return row_count; }
    int columns() const { return column_count; }

    TerminalCell *row(int index) { return cells.data() + size_t(order[size_t(index)]) * size_t(column_count); }
    const TerminalCell *row(int index) const
    {
        return cells.data() + size_t(order[size_t(index)]) * size_t(column_count);
    }

    // Blank cells throughout.
    void reset(int rows, int columns);
    // Rows top .. bottom - 1 move up by `count` (down for a negative count);
    // the rows that come in at the other end hold what went out.
    void rotate_rows(int top, int bottom, int count);
    void fill(int top, int bottom, int left, int right, const TerminalCell &blank);
    // A copy of the screen as rows × columns: the top-left part kept, the
    // rest blank.
    void resize(int rows, int columns);

private:
    std::vector<TerminalCell> cells;
    std::vector<int> order;
    int row_count = 0;
    int column_count = 0;
};
