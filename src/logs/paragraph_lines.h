#pragma once

#include <QtGlobal>

// What a store of a log's paragraphs tells about them and about the lines
// they wrap into. Paragraphs hold units (UTF-16 code units of the text log,
// bytes of the hex log); lines are counted from the log's first.
//
// A run of paragraphs held with their lines (ParagraphStore) and the whole
// log's text with its line index (LineIndex over a LogStore) answer the
// same questions.
class ParagraphLines
{
public:
    virtual qint64 count() const = 0;
    virtual qint64 length(qint64 index) const = 0;
    // Units held by all earlier paragraphs.
    virtual qint64 start(qint64 index) const = 0;
    virtual qint64 total_units() const = 0;

    virtual qint64 first_line(qint64 index) const = 0;
    virtual qint64 total_lines() const = 0;
    virtual qint64 line_count(qint64 index) const = 0;
    // Offset within the paragraph where its line `line` starts (line 0 at 0).
    virtual qint64 line_start(qint64 index, qint64 line) const = 0;
    // Pixels that taller lines before `line` add, and that the line adds.
    virtual qint64 extra_pixels_before(qint64 line) const = 0;
    virtual int extra_pixels_of(qint64 line) const = 0;
    // The line of the paragraph that holds `offset`; an offset where a line
    // starts belongs to that line.
    virtual qint64 line_of_offset(qint64 index, qint64 offset) const = 0;
    // Last paragraph starting at or before the given line / unit.
    virtual qint64 paragraph_at_line(qint64 line) const = 0;
    virtual qint64 paragraph_at_unit(qint64 unit) const = 0;
    // Whether every line is wrapped and none is estimated.
    virtual bool wrapped() const = 0;

protected:
    ~ParagraphLines() = default;
};
