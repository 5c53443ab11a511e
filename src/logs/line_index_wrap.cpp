// How a LineIndex wraps: block by block, and a paragraph split over blocks
// as one.

#include "logs/line_index.h"
#include "logs/line_index_detail.h"

#include <algorithm>

namespace {

// A paragraph as seen from one of its pieces: offsets count from the
// piece's first unit, and the units on either side are read from the
// blocks around.
class PieceUnits : public UnitSource
{
public:
    PieceUnits(const LogStore &store, qint64 index, qint64 offset, qint64 length, int unit_size)
        : UnitSource(length, -offset, index), store(store), index(index), offset(offset), unit_size(unit_size)
    {
    }
    const char *run(qint64 from, qint64 to) const override
    {
        if (const char *units = store.contiguous_units(index, offset + from, offset + to))
            return units;
        storage.resize(size_t((to - from) * unit_size));
        store.copy_units(index, offset + from, offset + to, storage.data());
        return storage.data();
    }

private:
    const LogStore &store;
    const qint64 index;
    const qint64 offset;
    const int unit_size;
    mutable std::vector<char> storage;
};

} // namespace

bool LineIndex::wrap_piece(qint64 block, qint64 local, qint64 from, qint64 until, std::vector<qint64> &line_starts,
                           std::vector<ParagraphWraps::TallLine> &tall_lines) const
{
    const ParagraphText &text = text_of(block);
    const qint64 piece_length = text.length(local);
    const bool before = local == 0 && store.block_continues(block);
    const bool after = local + 1 == text.count() && block + 1 < block_count() && store.block_continues(block + 1);
    const qint64 index = store.block_first_paragraph(block) + local;
    if (!before && !after)
        return wrap(ContiguousUnits(text.units(local), piece_length, text.unit_size(), index), from, until, line_starts, tall_lines);

    const qint64 offset = before ? store.block_first_unit(block) - store.start(index) : 0;
    const PieceUnits units(store, index, offset, after ? store.length(index) - offset : piece_length, text.unit_size());
    // Laid out from before the piece's first line (as one layout of the
    // paragraph went on, or to wrap again as more came): the lines before
    // it stay as the block before has them.
    const qint64 first_line_start = before ? -blocks[size_t(block)].lead : 0;
    // Wrapped again later, the block keeps the lines it had: those after,
    // wrapped as more of the paragraph came, are the next block's.
    const qint64 end = !after ? units.length()
                       : lines_kind(block + 1) == Lines::estimated ? piece_length
                                                                    : piece_length - blocks[size_t(block + 1)].lead;
    // A window at a time, to its last line start, as one layout of the
    // paragraph goes on. Of the window that reaches past the piece, the
    // lines that start in it stay; the next block lays it out again from
    // the same start for the lines after, and counts the height of the line
    // that goes on into it.
    std::vector<qint64> starts;
    std::vector<ParagraphWraps::TallLine> talls;
    bool wrapped_some = false;
    while (from < until || !wrapped_some) {
        starts.clear();
        talls.clear();
        const bool to_end = wrap(units, from, from + 1, starts, talls);
        const bool past = after && (to_end || starts.back() > end);
        const qint64 next_from = starts.empty() ? from : starts.back();
        auto kept_begin = std::upper_bound(starts.begin(), starts.end(), first_line_start);
        auto kept_end = past ? std::upper_bound(kept_begin, starts.end(), end) : starts.end();
        kept_begin = std::min(kept_begin, kept_end);
        line_starts.insert(line_starts.end(), kept_begin, kept_end);
        wrapped_some = wrapped_some || kept_begin != kept_end;
        const qint64 last_start = past && kept_end != starts.begin() ? *std::prev(kept_end) : past ? from : end;
        for (const ParagraphWraps::TallLine &tall : talls)
            if (tall.start >= first_line_start && (!past || tall.start < last_start))
                tall_lines.push_back(tall);
        if (past) {
            wraps[size_t(block)]->last_window_start = from;
            return true;
        }
        if (to_end)
            return true;
        from = next_from;
    }
    return false;
}

qint64 LineIndex::lead_after(qint64 block) const
{
    const ParagraphWraps &lines = wraps_of(block);
    const ParagraphText &text = text_of(block);
    const qint64 last = text.count() - 1;
    const qint64 count = lines.line_count(last);
    if (count == 1 && last == 0 && store.block_continues(block))
        return blocks[size_t(block)].lead + text.length(0);
    return text.length(last) - lines.line_start(last, count - 1);
}

qint64 LineIndex::window_lead_after(qint64 block, qint64 lead) const
{
    // A text layout carries the height of a tall line into the next one:
    // after a tall line, the line that runs on is laid out from the line
    // before it, as appending to it lays it out.
    const ParagraphWraps &lines = wraps_of(block);
    const ParagraphText &text = text_of(block);
    const qint64 last = text.count() - 1;
    const qint64 count = lines.line_count(last);
    if (count < 2 || lines.extra_pixels_of(lines.first_line(last) + count - 2) <= 0)
        return lead;
    // A line that runs in from the block before starts before this one.
    const bool runs_in = last == 0 && count == 2 && store.block_continues(block);
    return text.length(last) + (runs_in ? blocks[size_t(block)].lead : -lines.line_start(last, count - 2));
}

void LineIndex::enter_block(qint64 block) const
{
    if (!store.block_continues(block))
        return;
    // Where the line that runs into the block starts, and the lines before
    // it that appending may wrap again.
    const BlockLines &summary = blocks[size_t(block)];
    const qint64 index = store.block_first_paragraph(block);
    const qint64 first = first_line(index);
    const qint64 paragraph_start = store.start(index);
    std::vector<ParagraphWraps::LineBefore> before;
    const qint64 runs_in = block_first_line(block) - 1;
    const qint64 tail_start = -summary.lead;
    for (qint64 line = runs_in; line >= first; --line) {
        const qint64 line_begin = paragraph_start + line_start(index, line - first) - store.block_first_unit(block);
        before.push_back({line_begin, extra_pixels_of(line) > 0});
        if (line < runs_in && line_begin < tail_start - ParagraphWraps::raise_reach)
            break;
    }
    std::reverse(before.begin(), before.end());
    ParagraphWraps &lines = wraps_of(block);
    lines.set_first_line_start(tail_start);
    lines.set_first_window_start(-summary.window_lead);
    lines.set_lines_before(std::move(before));
}

void LineIndex::forget_wraps()
{
    cursor = 0;
    estimate_shift = 0;
    // Wraps kept are for the old width; the text stays as it is.
    for (auto &slot : wraps)
        slot.reset();
    qint64 line = 0;
    for (qint64 block = 0; block < block_count(); ++block) {
        blocks[size_t(block)].first_line = line;
        blocks[size_t(block)].extra_before = 0;
        line += estimated_store_lines(block) - continued(block);
    }
    update_estimate_shift();
}

bool LineIndex::wrap_more(QDeadlineTimer deadline)
{
    while (!wrapped()) {
        ParagraphWraps &current = wraps_of(cursor);
        if (!current.wrap_more(deadline))
            break;
        if (cursor + 1 == block_count())
            break;
        BlockLines &done = blocks[size_t(cursor)];
        done.lines = current.total_lines() - continued(cursor);
        done.extra = current.extra_pixels_before(max_line);
        BlockLines &next = blocks[size_t(cursor + 1)];
        next.first_line = done.first_line + done.lines;
        next.extra_before = done.extra_before + done.extra;
        const bool continues = store.block_continues(cursor + 1);
        next.lead = continues ? lead_after(cursor) : 0;
        const ParagraphText &text = text_of(cursor);
        next.window_lead = continues ? text.length(text.count() - 1) - wraps[size_t(cursor)]->last_window_start : 0;
        ++cursor;
        ParagraphWraps &entered = wraps_of(cursor);
        entered.forget_wraps();
        wraps[size_t(cursor)]->pending = false;
        enter_block(cursor);
        update_estimate_shift();
        if (deadline.hasExpired())
            break;
    }
    update_estimate_shift();
    return wrapped();
}
