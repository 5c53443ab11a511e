#pragma once

#include "logs/paragraph_text.h"

#include <QDeadlineTimer>
#include <QtGlobal>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

// A paragraph's units as a wrapper reads them, a run at a time: a paragraph
// of a log may lie in pieces, each in a block of its own.
class UnitSource
{
public:
    // `first`: where the paragraph starts, 0 or before; `paragraph`: its
    // index in the log, -1 where the units stand alone.
    explicit UnitSource(qint64 length, qint64 first = 0, qint64 paragraph = -1)
        : end(length), begin(first), index(paragraph)
    {
    }
    virtual ~UnitSource() = default;
    // Units there are; a wrapper may also read some before 0, back to the
    // paragraph's first unit, for the letters before the line it wraps.
    qint64 length() const { return end; }
    qint64 first() const { return begin; }
    qint64 paragraph() const { return index; }
    // Units from .. to as one run, valid until the next call.
    virtual const char *run(qint64 from, qint64 to) const = 0;

private:
    const qint64 end;
    const qint64 begin;
    const qint64 index;
};

// Units that lie in one run.
class ContiguousUnits : public UnitSource
{
public:
    ContiguousUnits(const char *units, qint64 length, int unit_size, qint64 paragraph = -1)
        : UnitSource(length, 0, paragraph), units(units), unit_size(unit_size)
    {
    }
    const char *run(qint64 from, qint64) const override { return units + from * unit_size; }

private:
    const char *const units;
    const int unit_size;
};

// The lines that the paragraphs of a ParagraphText wrap into, and nothing of
// their text: the owner appends to the text and then tells these wraps
// what it added.
//
// Wrapping runs front to back and can stop anywhere, even inside a paragraph
// of megabytes: the paragraphs before the wrap cursor have their exact line
// starts, the rest have an estimated number of lines until wrap_more()
// reaches them. So a change of width costs a pass of arithmetic, not a layout
// of everything, and the caller decides how much to wrap at a time.
class ParagraphWraps
{
public:
    // A line drawn in a taller font than the log's own (a fallback font for
    // letters the log's font lacks): where it starts and the pixels it adds.
    struct TallLine
    {
        qint64 start = 0;
        int extra_pixels = 0;
    };

    // Appends, to `line_starts`, the offsets after `from` (where a line
    // starts) at which the following lines begin, for the paragraph of
    // `units`. It may stop after the first line start at or past `until`; it
    // returns whether it went on to the paragraph's end. Lines it ends that
    // are taller than the font's go to `tall_lines`.
    using Wrapper = std::function<bool(const UnitSource &units, qint64 from, qint64 until, std::vector<qint64> &line_starts,
                                       std::vector<TallLine> &tall_lines)>;
    // The number of lines, at least 1, that `length` units probably take.
    using Estimate = std::function<qint64(qint64 length)>;

    // How far before the last line an append that may raise lines wraps
    // again.
    static constexpr qint64 raise_reach = 4 * 1024;
    // A line break with fewer units after it than this was found without
    // the letters that may still move it: the letter before it joins the
    // next one, a mark after it holds the two together.
    static constexpr qint64 settle_units = 16;

    // The wraps of `text`'s paragraphs there are now, all estimated.
    ParagraphWraps(const ParagraphText &text, Wrapper wrap, Estimate estimate);
    virtual ~ParagraphWraps() = default;
    ParagraphWraps(ParagraphWraps &&) = default;
    // The text moved (with its owner).
    void rebind(const ParagraphText &moved) { text = &moved; }

    qint64 first_line(qint64 index) const;
    qint64 total_lines() const;
    qint64 line_count(qint64 index) const;
    qint64 line_start(qint64 index, qint64 line) const;
    qint64 extra_pixels_before(qint64 line) const;
    int extra_pixels_of(qint64 line) const;
    qint64 line_of_offset(qint64 index, qint64 offset) const;
    qint64 paragraph_at_line(qint64 line) const;
    // Every line is the wrapper's.
    bool wrapped() const { return cursor_done && cursor + 1 >= count(); }

    // The text has a new last paragraph.
    void paragraph_added();
    // The text's last paragraph grew by `count` units. With `wrap_now`, and
    // everything before it wrapped, its last line is wrapped again (the only
    // one appending can change), as far as a slice of 16 K units; the rest
    // of the new units are estimated. Lines whose break had too few units
    // after it are wrapped again too.
    // Letters from a taller font make every line broken inside the same
    // word taller, as a text layout measures the whole word: with
    // `may_raise_lines` the lines that start up to a few K units before the
    // last one are wrapped again too.
    void extended(qint64 count, bool wrap_now, bool may_raise_lines);
    // The last paragraph goes on past this text: the height of its last
    // line, once wrapped, is counted where that line ends.
    void forget_last_line_height();
    // The first paragraph goes on from a text before: its first line starts
    // `start` units before this text's first unit (0 or less).
    void set_first_line_start(qint64 start);
    // Wrapping on from the text before, the first layout of that line
    // starts where the one before began its last one, as one layout of the
    // whole paragraph would.
    void set_first_window_start(qint64 start) { first_window = start; }
    // Lines of that paragraph before its first line here, as the wraps
    // before have them, in order: appending wraps again from them (the last
    // one if it is taller than the font's, or those a few K units back when
    // new letters may raise lines) as it would within one text, though what
    // they hold stays as it is.
    struct LineBefore
    {
        qint64 start;
        bool tall;
    };
    void set_lines_before(std::vector<LineBefore> lines) { lines_before = std::move(lines); }
    // Every line becomes an estimate again, as after a change of width.
    void forget_wraps();
    // Wraps on from the cursor until everything is wrapped (true) or the
    // deadline has passed (false).
    bool wrap_more(QDeadlineTimer deadline);
    void clear();

protected:
    // Wraps paragraph `index` as the wrapper does; wraps whose paragraphs
    // go on beyond their text read them further.
    virtual bool wrap_paragraph(qint64 index, qint64 from, qint64 until, std::vector<qint64> &line_starts,
                                std::vector<TallLine> &tall_lines);
    const Wrapper wrap;

private:
    qint64 count() const { return qint64(first_lines.size()); }
    qint64 length(qint64 index) const { return text->length(index); }
    // Lines of the cursor's paragraph from the line that starts at the
    // cursor on: 1 once wrapped to its end, an estimate before.
    qint64 open_lines() const;
    // Where the paragraph after the cursor starts.
    qint64 cursor_end_line() const;
    // The estimate, with at least one line and no line without a unit.
    qint64 estimated_lines(qint64 length) const;
    void update_estimate_shift();

    const ParagraphText *text;
    const Estimate estimate;
    // Of each paragraph: exact up to the wrap cursor; after it, a running
    // sum of estimates that `estimate_shift` turns into line numbers.
    std::deque<qint64> first_lines;
    // Starts of the second and later lines of every paragraph up to the
    // cursor, in order; the entries of paragraph i begin at index
    // first_line(i) - i.
    std::deque<qint64> wrap_starts;

    // The wrap cursor: lines 0 .. cursor_lines of paragraph `cursor` are
    // known (the last of them may go on, unless `cursor_done`).
    qint64 cursor = 0;
    qint64 cursor_lines = 0;
    bool cursor_done = true;
    // first_line of a paragraph after the cursor = its stored value + this.
    qint64 estimate_shift = 0;
    // The stored (estimated) line number just past the last paragraph.
    qint64 estimated_end = 0;
    std::vector<qint64> scratch;
    std::vector<TallLine> tall_scratch;
    // The wrapped lines taller than the font's, in order: line number and
    // the extra pixels of it and all before it.
    struct TallRecord
    {
        qint64 line;
        qint64 extra_through;
    };
    std::deque<TallRecord> tall_lines;
    // Wraps the cursor's paragraph on from its last known line (or a line
    // before this text); the lines before `new_heights_from` keep the
    // heights they have.
    void wrap_cursor_paragraph(qint64 until_units, qint64 new_heights_from, std::optional<qint64> window_start = {});
    // The first paragraph goes on from the text before and ended before
    // any of its units came here: its line, all in the text before, is
    // still wrapped here, where its height is counted.
    void wrap_empty_continuation();
    qint64 first_start = 0;
    std::optional<qint64> first_window;
    std::vector<LineBefore> lines_before;
};
