#pragma once

#include "console/terminal_cell.h"

#include <QString>

#include <deque>
#include <string>
#include <vector>

// The lines that scrolled off the top of the screen, newest last, at most
// `limit()` of them. A line is kept as its characters and the runs of cells
// that look alike, without the blank cells at its end: a few bytes per
// character instead of a whole cell each.
class TerminalScrollback
{
public:
    explicit TerminalScrollback(int limit = 10000) : line_limit(limit) {}

    int limit() const { return line_limit; }
    // Drops the oldest lines beyond the new limit at once.
    void set_limit(int lines);

    int size() const { return int(lines.size()); }
    void clear() { lines.clear(); }

    void push(const TerminalCell *cells, int columns);
    // Takes the newest line back into `cells` (columns wide); false when empty.
    bool pop(TerminalCell *cells, int columns);
    // Line `index` (0 is the oldest kept) as `columns` cells.
    void expand(int index, TerminalCell *cells, int columns) const;
    // The text of line `index`, columns first .. end - 1, without trailing blanks.
    QString text(int index, int first_column, int end_column) const;

    // Bytes the kept lines take, roughly: for the memory figures.
    qint64 approximate_bytes() const;

private:
    struct Run
    {
        quint16 column = 0;
        quint16 attributes = 0;
        quint32 foreground = TerminalCell::default_colour;
        quint32 background = TerminalCell::default_colour;
    };
    // One byte a cell for a line of ASCII, the usual case; four otherwise.
    struct Line
    {
        std::string ascii;
        std::u32string characters;
        std::vector<Run> runs;

        int size() const { return int(ascii.empty() ? characters.size() : ascii.size()); }
        char32_t at(int column) const
        {
            return ascii.empty() ? characters[size_t(column)] : char32_t(uchar(ascii[size_t(column)]));
        }
    };

    std::deque<Line> lines;
    int line_limit;
};
