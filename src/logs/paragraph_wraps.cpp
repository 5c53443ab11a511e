/*
 * Answers which line a paragraph or unit falls on while wrapping is still under way. A cursor
 * splits the paragraphs: up to it line starts come from wrap_starts, after it from estimates,
 * which one number, estimate_shift, corrects as the cursor's paragraph turns out longer or
 * shorter. wrap_more() moves the cursor on, paragraph_added() and extended() follow what was
 * appended, and text is laid out through wrap_cursor_paragraph(). The text has to grow before
 * extended() is called, as lengths are read from it.
 */
#include "logs/paragraph_wraps.h"

#include "logs/last_index_where.h"

#include <algorithm>
#include <iterator>

namespace {

// Units wrapped between two looks at the deadline: a layout of this many
// characters of any script takes a few milliseconds.
constexpr qint64 wrap_step = 4 * 1024;
// Units an append may wrap at once: a slice of data as the window hands it on.
constexpr qint64 append_wrap_limit = 16 * 1024;

} // namespace

ParagraphWraps::ParagraphWraps(const ParagraphText &text, Wrapper wrap, Estimate estimate)
    : wrap(std::move(wrap)), text(&text), estimate(std::move(estimate))
{
    first_lines.resize(size_t(text.count()));
    forget_wraps();
}

bool ParagraphWraps::wrap_paragraph(qint64 index, qint64 from, qint64 until, std::vector<qint64> &line_starts,
                                    std::vector<TallLine> &tall_lines)
{
    // The units are looked up for each call, as an append may move the paragraph to another block.
    return wrap(ContiguousUnits(text->units(index), length(index), text->unit_size()), from, until, line_starts, tall_lines);
}

// ---- lines --------------------------------------------------------------------

qint64 ParagraphWraps::open_lines() const
{
    if (cursor_done || first_lines.empty())
        return 1;
    return estimated_lines(length(cursor) - line_start(cursor, cursor_lines));
}

qint64 ParagraphWraps::cursor_end_line() const
{
    return first_lines.empty() ? 0 : first_lines[size_t(cursor)] + cursor_lines + open_lines();
}

void ParagraphWraps::update_estimate_shift()
{
    if (cursor + 1 < count())
        estimate_shift = cursor_end_line() - first_lines[size_t(cursor + 1)];
}

qint64 ParagraphWraps::estimated_lines(qint64 length) const
{
    // No more lines than units keeps the evenly shared starts in line_start() apart; an empty
    // paragraph still takes one line.
    return std::clamp<qint64>(estimate(length), 1, std::max<qint64>(1, length));
}

qint64 ParagraphWraps::first_line(qint64 index) const
{
    const qint64 stored = first_lines[size_t(index)];
    return index <= cursor ? stored : stored + estimate_shift;
}

qint64 ParagraphWraps::total_lines() const
{
    return cursor + 1 < count() ? estimated_end + estimate_shift : cursor_end_line();
}

qint64 ParagraphWraps::line_count(qint64 index) const
{
    if (index == cursor)
        return cursor_lines + open_lines();
    const qint64 next_first = index + 1 < count() ? first_line(index + 1) : total_lines();
    return next_first - first_line(index);
}

qint64 ParagraphWraps::line_start(qint64 index, qint64 line) const
{
    if (line <= 0)
        return 0;
    if (index < cursor || (index == cursor && line <= cursor_lines))
        return wrap_starts[size_t(first_line(index) - index + line - 1)];
    // An estimated line: the units left are shared out evenly.
    const qint64 known = index == cursor ? cursor_lines : 0;
    const qint64 from = line_start(index, known);
    return from + (line - known) * (length(index) - from) / (line_count(index) - known);
}

qint64 ParagraphWraps::line_of_offset(qint64 index, qint64 offset) const
{
    const qint64 known = index < cursor ? line_count(index) - 1 : index == cursor ? cursor_lines : 0;
    if (known > 0) {
        const auto begin = wrap_starts.begin() + (first_line(index) - index);
        const qint64 exact = std::upper_bound(begin, begin + known, offset) - begin;
        // The last known line of an unfinished paragraph may still break before the offset, so
        // that case goes on to the estimate.
        if (exact < known || index < cursor || cursor_done)
            return exact;
    } else if (index < cursor || (index == cursor && cursor_done)) {
        return 0;
    }
    // The last line whose share starts at or before the offset.
    const qint64 from = line_start(index, known);
    const qint64 lines = line_count(index) - known;
    const qint64 rest = std::max<qint64>(1, length(index) - from);
    // Inverts line_start() including its rounding down: 10 units on 3 lines start at 0, 3 and 6,
    // so offset 5 gives (6 * 3 - 1) / 10 = 1 and offset 6 gives 20 / 10 = 2.
    return known + std::clamp<qint64>(((offset - from + 1) * lines - 1) / rest, 0, lines - 1);
}

qint64 ParagraphWraps::paragraph_at_line(qint64 line) const
{
    return last_index_where(count(), [&](qint64 index) { return first_line(index) <= line; });
}

qint64 ParagraphWraps::extra_pixels_before(qint64 line) const
{
    // Records hold running totals, so one search gives the whole sum, and extra_pixels_of() gets a
    // single line's pixels as the difference of two sums.
    const auto after = std::lower_bound(tall_lines.begin(), tall_lines.end(), line,
                                        [](const TallRecord &record, qint64 value) { return record.line < value; });
    return after == tall_lines.begin() ? 0 : std::prev(after)->extra_through;
}

int ParagraphWraps::extra_pixels_of(qint64 line) const
{
    return int(extra_pixels_before(line + 1) - extra_pixels_before(line));
}

// ---- appending ------------------------------------------------------------------

void ParagraphWraps::set_first_line_start(qint64 start)
{
    first_start = start;
    if (count() > 1)
        wrap_empty_continuation();
}

void ParagraphWraps::wrap_empty_continuation()
{
    if (first_start < 0 && cursor == 0 && cursor_lines == 0 && cursor_done && length(0) == 0)
        cursor_done = false;
}

void ParagraphWraps::paragraph_added()
{
    // count() does not include the new paragraph yet, so 1 means that the first one has just
    // ended. This may unset cursor_done, so it comes before wrapped() is asked.
    if (count() == 1)
        wrap_empty_continuation();
    if (first_lines.empty()) {
        first_lines.push_back(0);
        cursor = 0;
        cursor_lines = 0;
        cursor_done = true;
        return;
    }
    const qint64 index = count();
    if (wrapped()) {
        // Wrapped up to here: the new paragraph is exact, one empty line.
        first_lines.push_back(cursor_end_line());
        cursor = index;
        cursor_lines = 0;
        cursor_done = true;
        return;
    }
    qint64 first = 0;
    // Here the new paragraph is the only one after the cursor, so its line is stored as it is,
    // with no shift; otherwise it continues the unshifted sum.
    if (index == cursor + 1) {
        first = cursor_end_line();
        estimate_shift = 0;
    } else {
        first = estimated_end;
    }
    estimated_end = first + 1;
    first_lines.push_back(first);
}

void ParagraphWraps::extended(qint64 count, bool wrap_now, bool may_raise_lines)
{
    if (count <= 0)
        return;
    const qint64 index = this->count() - 1;
    if (index != cursor) {
        estimated_end = first_lines.back() + estimated_lines(length(index));
        return;
    }
    if (!(cursor_done && wrap_now)) {
        cursor_done = false;
        return;
    }
    // Appending can change only the last line, the lines whose break had
    // too few units after it, and the height of the lines of its word; the
    // lines before stay. A chunk of megabytes is
    // wrapped a few steps now and the rest later.
    // A text layout carries the height of a tall line into the next one, so
    // after a tall line the wrap starts a line early; that line keeps its
    // height unless the new letters may raise it.
    // The lines of a paragraph that began before this text count back
    // from line 0 into the lines before.
    const qint64 last_line = first_lines[size_t(cursor)] + cursor_lines;
    const bool goes_back = cursor == 0 && !lines_before.empty();
    const qint64 lowest = goes_back ? 1 - qint64(lines_before.size()) : 0;
    const auto before = [&](qint64 line) -> const LineBefore & { return lines_before[size_t(qint64(lines_before.size()) - 1 + line)]; };
    const auto start_of = [&](qint64 line) { return goes_back && line <= 0 ? before(line).start : line_start(cursor, line); };
    const auto tall = [&](qint64 line) { return line < 0 ? before(line).tall : extra_pixels_of(last_line - cursor_lines + line) > 0; };
    const qint64 old_end = length(index) - count;
    qint64 lines = cursor_lines;
    // An old end at 100 and a last line starting at 95 leave 5 units, fewer than settle_units, so
    // that break is dropped and the line before is tried.
    while (lines > lowest && old_end - start_of(lines) < settle_units)
        --lines;
    // Taken before the step back over a tall line, whose recorded height is to stay.
    const qint64 new_heights_line = lines;
    if (lines > lowest && tall(lines - 1))
        --lines;
    if (may_raise_lines) {
        const qint64 reach = start_of(cursor_lines) - raise_reach;
        while (lines > lowest && start_of(lines - 1) >= reach)
            --lines;
    }
    // Lines of the text before have no entries in wrap_starts, so only the cursor paragraph's own
    // are erased; they are the last ones there.
    const qint64 kept = std::max<qint64>(lines, 0);
    wrap_starts.erase(wrap_starts.end() - (cursor_lines - kept), wrap_starts.end());
    cursor_lines = kept;
    wrap_cursor_paragraph(append_wrap_limit, first_lines[size_t(cursor)] + (may_raise_lines ? kept : new_heights_line),
                          lines < 0 ? std::optional<qint64>(start_of(lines)) : std::nullopt);
}

void ParagraphWraps::wrap_cursor_paragraph(qint64 until_units, qint64 new_heights_from, std::optional<qint64> window_start)
{
    scratch.clear();
    tall_scratch.clear();
    const qint64 from = window_start ? *window_start : cursor == 0 && cursor_lines == 0 ? first_start : line_start(cursor, cursor_lines);
    first_window.reset();
    cursor_done = wrap_paragraph(cursor, from, from + until_units, scratch, tall_scratch);
    // The line wrapped from `from` on is wrapped again: what was known of
    // its height goes.
    const qint64 first = first_lines[size_t(cursor)] + cursor_lines;
    new_heights_from = std::max(first, new_heights_from);
    // Records go from the back only, so the running totals of those kept stay right.
    while (!tall_lines.empty() && tall_lines.back().line >= new_heights_from)
        tall_lines.pop_back();
    for (const TallLine &tall : tall_scratch) {
        const qint64 line = first + (std::upper_bound(scratch.begin(), scratch.end(), tall.start) - scratch.begin());
        if (line < new_heights_from)
            continue;
        const qint64 before = tall_lines.empty() ? 0 : tall_lines.back().extra_through;
        tall_lines.push_back({line, before + tall.extra_pixels});
    }
    wrap_starts.insert(wrap_starts.end(), scratch.begin(), scratch.end());
    cursor_lines += qint64(scratch.size());
}

void ParagraphWraps::forget_last_line_height()
{
    if (!wrapped())
        return;
    const qint64 last_line = total_lines() - 1;
    while (!tall_lines.empty() && tall_lines.back().line >= last_line)
        tall_lines.pop_back();
}

// ---- wrapping -------------------------------------------------------------------

void ParagraphWraps::forget_wraps()
{
    // What the set_ methods gave is dropped too, so it has to be set again after this.
    first_start = 0;
    first_window.reset();
    lines_before.clear();
    wrap_starts.clear();
    tall_lines.clear();
    cursor = 0;
    cursor_lines = 0;
    estimate_shift = 0;
    estimated_end = 0;
    if (first_lines.empty()) {
        cursor_done = true;
        return;
    }
    cursor_done = length(0) == 0;
    first_lines[0] = 0;
    // Reads the cursor fields and first_lines[0], so those are set first.
    qint64 line = cursor_end_line();
    for (qint64 index = 1; index < count(); ++index) {
        first_lines[size_t(index)] = line;
        line += estimated_lines(length(index));
    }
    estimated_end = line;
}

bool ParagraphWraps::wrap_more(QDeadlineTimer deadline)
{
    while (!wrapped()) {
        if (cursor_done) {
            // Read before the cursor moves, as it is worked out from the paragraph just finished.
            // cursor_done without wrapped() means that there is a next one.
            const qint64 next_first = cursor_end_line();
            ++cursor;
            first_lines[size_t(cursor)] = next_first;
            cursor_lines = 0;
            cursor_done = length(cursor) == 0;
        } else {
            wrap_cursor_paragraph(wrap_step, 0, cursor == 0 && cursor_lines == 0 ? first_window : std::nullopt);
        }
        update_estimate_shift();
        // Looked at after the step, so a call with an expired deadline still gets one step
        // further.
        if (deadline.hasExpired())
            break;
    }
    return wrapped();
}

void ParagraphWraps::clear()
{
    first_lines.clear();
    first_lines.shrink_to_fit();
    wrap_starts.clear();
    wrap_starts.shrink_to_fit();
    tall_lines.clear();
    tall_lines.shrink_to_fit();
    first_start = 0;
    first_window.reset();
    lines_before.clear();
    cursor = 0;
    cursor_lines = 0;
    cursor_done = true;
    estimate_shift = 0;
    estimated_end = 0;
}
