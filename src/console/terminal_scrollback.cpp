/*
 * Packs rows of cells into trimmed text plus runs of equal look, and unpacks them again. push
 * stores a row at the back and, once the limit is reached, drops the front one, so an index names
 * a different line after that. expand rebuilds cells from text and runs, pop is expand on the
 * newest line followed by its removal, and text reads the characters alone.
 */
#include "console/terminal_scrollback.h"

#include <algorithm>

void TerminalScrollback::set_limit(int limit)
{
    line_limit = std::max(0, limit);
    while (int(lines.size()) > line_limit)
        lines.pop_front();
}

void TerminalScrollback::push(const TerminalCell *cells, int columns)
{
    if (line_limit == 0)
        return;
    int used = columns;
    while (used > 0 && cells[used - 1].is_blank())
        --used;
    Line line;
    // A line dropped at the front is reused: no allocation per line once full.
    if (int(lines.size()) >= line_limit) {
        // One line out for one in is enough, because set_limit has already cut the deque to the
        // limit.
        line = std::move(lines.front());
        lines.pop_front();
        line.ascii.clear();
        line.characters.clear();
        line.runs.clear();
    }
    // Exactly one of the two strings may be filled, since Line reads characters whenever ascii is
    // empty. A row without content counts as ASCII and leaves both empty.
    const bool ascii = std::all_of(cells, cells + used, [](const TerminalCell &cell) { return cell.character < 0x80; });
    if (ascii) {
        line.ascii.resize(size_t(used));
        // A reused line may bring a buffer of the other kind; this lets its memory go.
        line.characters.shrink_to_fit();
    } else {
        line.characters.resize(size_t(used));
        line.ascii.shrink_to_fit();
    }
    for (int column = 0; column < used; ++column) {
        const TerminalCell &cell = cells[column];
        if (ascii)
            line.ascii[size_t(column)] = char(cell.character);
        else
            line.characters[size_t(column)] = cell.character;
        // A run starts where the look differs from the cell to the left: four red cells and six
        // default ones give runs at columns 0 and 4.
        if (column == 0 || !cell.same_look(cells[column - 1]))
            line.runs.push_back({quint16(column), cell.attributes, cell.foreground, cell.background});
    }
    lines.push_back(std::move(line));
}

void TerminalScrollback::expand(int index, TerminalCell *cells, int columns) const
{
    const Line &line = lines[size_t(index)];
    const int used = std::min(columns, line.size());
    size_t run = 0;
    for (int column = 0; column < used; ++column) {
        // Columns only grow, so the run index only moves forward. With runs at 0 and 4, column 3
        // still uses the first and column 4 steps to the second.
        while (run + 1 < line.runs.size() && line.runs[run + 1].column <= column)
            ++run;
        const Run &look = line.runs[run];
        TerminalCell &cell = cells[column];
        cell.character = line.at(column);
        cell.attributes = look.attributes;
        cell.foreground = look.foreground;
        cell.background = look.background;
        // The width is not stored; a wide_tail in the next column tells it.
        cell.width = 1;
        if (column + 1 < used && line.at(column + 1) == TerminalCell::wide_tail)
            cell.width = 2;
    }
    std::fill(cells + used, cells + columns, TerminalCell());
    // A wide character cut in half by a narrower screen shows as a blank.
    if (used > 0 && cells[used - 1].width == 2 && used == columns)
        cells[used - 1] = TerminalCell();
}

bool TerminalScrollback::pop(TerminalCell *cells, int columns)
{
    if (lines.empty())
        return false;
    expand(int(lines.size()) - 1, cells, columns);
    lines.pop_back();
    return true;
}

QString TerminalScrollback::text(int index, int first_column, int end_column) const
{
    const Line &line = lines[size_t(index)];
    QString text;
    const int end = std::min(end_column, line.size());
    for (int column = std::max(0, first_column); column < end; ++column) {
        const char32_t character = line.at(column);
        // The tail is the second cell of a wide character, which has already been appended.
        if (character == TerminalCell::wide_tail)
            continue;
        const char32_t shown = character == 0 ? U' ' : character;
        text.append(QString::fromUcs4(&shown, 1));
    }
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

qint64 TerminalScrollback::approximate_bytes() const
{
    qint64 bytes = 0;
    // Capacities count, not sizes, because reused lines may hold more than they show.
    for (const Line &line : lines)
        bytes += qint64(sizeof(Line) + line.ascii.capacity() + line.characters.capacity() * sizeof(char32_t)
                        + line.runs.capacity() * sizeof(Run));
    return bytes;
}
