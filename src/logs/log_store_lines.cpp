// The lines of a LogStore: where its paragraphs wrap, block by block, and
// how a paragraph split over blocks is wrapped as one.

#include "logs/log_store.h"
#include "logs/log_store_detail.h"

#include <algorithm>

// ---- lines of blocks ----------------------------------------------------------------

LogStore::Lines LogStore::lines_kind(qint64 block) const
{
    return block < cursor ? Lines::exact : block == cursor ? Lines::cursor : Lines::estimated;
}

qint64 LogStore::estimated_extra(qint64 paragraphs, qint64 units) const
{
    if (units <= 0)
        return 0;
    // Never more lines than halves of the units, so no estimated line is
    // without a unit of its own.
    return std::clamp<qint64>(estimate(units) - paragraphs, 0, units / 2);
}

qint64 LogStore::estimated_store_lines(qint64 block) const
{
    const qint64 paragraphs = block_paragraphs(block);
    return paragraphs + estimated_extra(paragraphs, block_units(block));
}

qint64 LogStore::block_lines(qint64 block) const
{
    switch (lines_kind(block)) {
    case Lines::exact:
        return blocks[size_t(block)].lines;
    case Lines::cursor:
        return detail(block).store.total_lines() - continued(block);
    case Lines::estimated:
        break;
    }
    return estimated_store_lines(block) - continued(block);
}

qint64 LogStore::block_first_line(qint64 block) const
{
    return blocks[size_t(block)].first_line + (block > cursor ? estimate_shift : 0);
}

qint64 LogStore::block_extra_before(qint64 block) const
{
    if (block <= cursor)
        return blocks[size_t(block)].extra_before;
    return blocks[size_t(cursor)].extra_before + detail(cursor).store.extra_pixels_before(max_line);
}

qint64 LogStore::estimated_first_line(qint64 block, qint64 local) const
{
    const qint64 paragraphs = block_paragraphs(block);
    if (local >= paragraphs)
        return estimated_store_lines(block);
    if (local <= 0)
        return 0;
    const qint64 units = block_units(block);
    const qint64 extra = estimated_extra(paragraphs, units);
    if (extra == 0)
        return local;
    const qint64 before = detail(block).store.start(local);
    // Units and extra lines stay far below 2^31 per block, so this fits.
    return local + extra * before / units;
}

void LogStore::update_estimate_shift()
{
    if (cursor + 1 < qint64(blocks.size()))
        estimate_shift = block_first_line(cursor) + block_lines(cursor) - blocks[size_t(cursor + 1)].first_line;
}

qint64 LogStore::total_lines() const
{
    const qint64 last = qint64(blocks.size()) - 1;
    return block_first_line(last) + block_lines(last);
}

qint64 LogStore::block_of_line(qint64 line) const
{
    // A block without a line of its own (all of it inside one line) has the
    // first line of the next: the last block that starts by the line has it.
    return ParagraphStore::last_where(qint64(blocks.size()), [&](qint64 block) { return block_first_line(block) <= line; });
}

// ---- lines of one paragraph of a block's detail, numbered in the detail -------------

qint64 LogStore::piece_first_line(qint64 block, qint64 local) const
{
    if (lines_kind(block) == Lines::estimated)
        return estimated_first_line(block, local);
    return wrapped_detail(block).store.first_line(local);
}

qint64 LogStore::piece_lines(qint64 block, qint64 local) const
{
    if (lines_kind(block) == Lines::estimated)
        return estimated_first_line(block, local + 1) - estimated_first_line(block, local);
    return wrapped_detail(block).store.line_count(local);
}

qint64 LogStore::piece_line_start(qint64 block, qint64 local, qint64 line) const
{
    if (line <= 0)
        return 0;
    if (lines_kind(block) != Lines::estimated)
        return wrapped_detail(block).store.line_start(local, line);
    // An estimated line: the units are shared out evenly.
    return line * detail(block).store.length(local) / piece_lines(block, local);
}

qint64 LogStore::piece_line_of_offset(qint64 block, qint64 local, qint64 offset) const
{
    if (lines_kind(block) != Lines::estimated)
        return wrapped_detail(block).store.line_of_offset(local, offset);
    const qint64 lines = piece_lines(block, local);
    const qint64 units = std::max<qint64>(1, detail(block).store.length(local));
    return std::clamp<qint64>(((offset + 1) * lines - 1) / units, 0, lines - 1);
}

// ---- lines of paragraphs ------------------------------------------------------------

qint64 LogStore::first_line(qint64 index) const
{
    const qint64 block = block_of_paragraph(index);
    const qint64 local = index - blocks[size_t(block)].first_paragraph;
    if (local == 0)
        return block_first_line(block);
    return block_base_line(block) + piece_first_line(block, local);
}

qint64 LogStore::line_count(qint64 index) const
{
    const qint64 block = block_of_paragraph(index);
    if (in_one_block(index, block))
        return piece_lines(block, index - blocks[size_t(block)].first_paragraph);
    // Up to the end of the line its last piece ends in.
    const qint64 last = last_block_of_paragraph(index);
    return block_base_line(last) + piece_lines(last, 0) - first_line(index);
}

qint64 LogStore::line_start(qint64 index, qint64 line) const
{
    if (line <= 0)
        return 0;
    const qint64 block = block_of_paragraph(index);
    const qint64 local = index - blocks[size_t(block)].first_paragraph;
    if (in_one_block(index, block))
        return piece_line_start(block, local, line);
    // The line is in the piece of the block it starts in.
    const qint64 wanted = first_line(index) + line;
    const qint64 found = block + ParagraphStore::last_where(last_block_of_paragraph(index) - block + 1, [&](qint64 later) {
                             return block_first_line(block + later) <= wanted;
                         });
    if (found == block)
        return piece_line_start(block, local, line);
    return blocks[size_t(found)].first_unit - start(index) + piece_line_start(found, 0, wanted - block_base_line(found));
}

qint64 LogStore::line_of_offset(qint64 index, qint64 offset) const
{
    const qint64 block = block_of_paragraph(index);
    const qint64 local = index - blocks[size_t(block)].first_paragraph;
    if (in_one_block(index, block))
        return piece_line_of_offset(block, local, offset);
    Piece piece = piece_at(index, offset);
    // A line wrapped as more of its paragraph came may start in the block
    // before the one that has it.
    const qint64 last = last_block_of_paragraph(index);
    while (piece.block < last) {
        const qint64 next = piece.block + 1;
        const qint64 next_offset = blocks[size_t(next)].first_unit - start(index);
        if (piece_lines(next, 0) < 2 || next_offset + piece_line_start(next, 0, 1) > offset)
            break;
        piece = {next, 0, next_offset};
    }
    return block_base_line(piece.block) + piece_first_line(piece.block, piece.local)
           + piece_line_of_offset(piece.block, piece.local, offset - piece.offset) - first_line(index);
}

qint64 LogStore::extra_pixels_before(qint64 line) const
{
    const qint64 block = block_of_line(line);
    const qint64 local_line = line - block_base_line(block);
    const Lines kind = lines_kind(block);
    // A block without tall lines needs no reading.
    if (local_line <= 0 || kind == Lines::estimated || (kind == Lines::exact && blocks[size_t(block)].extra == 0))
        return block_extra_before(block);
    return block_extra_before(block) + wrapped_detail(block).store.extra_pixels_before(local_line);
}

int LogStore::extra_pixels_of(qint64 line) const
{
    return int(extra_pixels_before(line + 1) - extra_pixels_before(line));
}

qint64 LogStore::paragraph_at_line(qint64 line) const
{
    const qint64 block = block_of_line(line);
    const qint64 first_paragraph = blocks[size_t(block)].first_paragraph;
    const qint64 local_line = line - block_base_line(block);
    // A block of one paragraph (or a piece of one) needs no reading.
    if (local_line <= 0 || (block + 1 < qint64(blocks.size()) && block_paragraphs(block) == 1))
        return first_paragraph;
    if (lines_kind(block) != Lines::estimated)
        return first_paragraph + wrapped_detail(block).store.paragraph_at_line(local_line);
    return first_paragraph + ParagraphStore::last_where(block_paragraphs(block), [&](qint64 local) {
               return estimated_first_line(block, local) <= local_line;
           });
}

bool LogStore::wrapped() const
{
    return cursor + 1 == qint64(blocks.size()) && details.back()->store.wrapped();
}

// ---- wrapping ---------------------------------------------------------------------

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

bool LogStore::wrap_piece(qint64 block, qint64 local, qint64 from, qint64 until, std::vector<qint64> &line_starts,
                          std::vector<ParagraphStore::TallLine> &tall_lines) const
{
    const ParagraphStore &store = details[size_t(block)]->store;
    const qint64 piece_length = store.length(local);
    const bool before = local == 0 && blocks[size_t(block)].continues;
    const bool after = local + 1 == store.count() && block + 1 < qint64(blocks.size()) && blocks[size_t(block + 1)].continues;
    const qint64 index = blocks[size_t(block)].first_paragraph + local;
    if (!before && !after)
        return wrap(ContiguousUnits(store.units(local), piece_length, unit_size, index), from, until, line_starts, tall_lines);

    const qint64 offset = before ? blocks[size_t(block)].first_unit - start(index) : 0;
    const PieceUnits units(*this, index, offset, after ? length(index) - offset : piece_length, unit_size);
    // Laid out from before the piece's first line (as one layout of the
    // paragraph went on, or to wrap again as more came): the lines before
    // it stay as the block before has them.
    const qint64 first_line_start = before ? -blocks[size_t(block)].lead : 0;
    // Read back, the block keeps the lines it had: those after, wrapped as
    // more of the paragraph came, are the next block's.
    const qint64 end = !after ? units.length()
                       : lines_kind(block + 1) == Lines::estimated ? piece_length
                                                                    : piece_length - blocks[size_t(block + 1)].lead;
    // A window at a time, to its last line start, as one layout of the
    // paragraph goes on. Of the window that reaches past the piece, the
    // lines that start in it stay; the next block lays it out again from
    // the same start for the lines after, and counts the height of the line
    // that goes on into it.
    std::vector<qint64> starts;
    std::vector<ParagraphStore::TallLine> talls;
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
        for (const ParagraphStore::TallLine &tall : talls)
            if (tall.start >= first_line_start && (!past || tall.start < last_start))
                tall_lines.push_back(tall);
        if (past) {
            details[size_t(block)]->last_window_start = from;
            return true;
        }
        if (to_end)
            return true;
        from = next_from;
    }
    return false;
}

qint64 LogStore::lead_after(qint64 block) const
{
    const ParagraphStore &store = detail(block).store;
    const qint64 last = store.count() - 1;
    const qint64 lines = store.line_count(last);
    if (lines == 1 && last == 0 && blocks[size_t(block)].continues)
        return blocks[size_t(block)].lead + store.length(0);
    return store.length(last) - store.line_start(last, lines - 1);
}

qint64 LogStore::window_lead_after(qint64 block, qint64 lead) const
{
    // A text layout carries the height of a tall line into the next one:
    // after a tall line, the line that runs on is laid out from the line
    // before it, as appending to it lays it out.
    const ParagraphStore &store = detail(block).store;
    const qint64 last = store.count() - 1;
    const qint64 lines = store.line_count(last);
    if (lines < 2 || store.extra_pixels_of(store.first_line(last) + lines - 2) <= 0)
        return lead;
    // A line that runs in from the block before starts before this one.
    const bool runs_in = last == 0 && lines == 2 && blocks[size_t(block)].continues;
    return store.length(last) + (runs_in ? blocks[size_t(block)].lead : -store.line_start(last, lines - 2));
}

void LogStore::enter_block(qint64 block) const
{
    const Block &summary = blocks[size_t(block)];
    if (!summary.continues)
        return;
    // Where the line that runs into the block starts, and the lines before
    // it that appending may wrap again.
    const qint64 index = summary.first_paragraph;
    const qint64 first = first_line(index);
    const qint64 paragraph_start = start(index);
    std::vector<ParagraphStore::LineBefore> before;
    const qint64 runs_in = block_first_line(block) - 1;
    const qint64 tail_start = -summary.lead;
    for (qint64 line = runs_in; line >= first; --line) {
        const qint64 line_begin = paragraph_start + line_start(index, line - first) - summary.first_unit;
        before.push_back({line_begin, extra_pixels_of(line) > 0});
        if (line < runs_in && line_begin < tail_start - ParagraphStore::raise_reach)
            break;
    }
    std::reverse(before.begin(), before.end());
    ParagraphStore &store = detail(block).store;
    store.set_first_line_start(tail_start);
    store.set_first_window_start(-summary.window_lead);
    store.set_lines_before(std::move(before));
}

void LogStore::forget_wraps()
{
    cursor = 0;
    estimate_shift = 0;
    // Wraps kept in cached blocks are for the old width: read them again.
    for (size_t block = 0; block < blocks.size(); ++block) {
        if (details[block] && !pinned(qint64(block)))
            details[block].reset();
        else if (details[block]) {
            details[block]->store.forget_wraps();
            details[block]->wraps_pending = false;
        }
    }
    cached.erase(std::remove_if(cached.begin(), cached.end(), [&](const auto &entry) { return !details[size_t(entry.first)]; }),
                 cached.end());
    qint64 line = 0;
    for (size_t block = 0; block < blocks.size(); ++block) {
        blocks[block].first_line = line;
        blocks[block].extra_before = 0;
        line += estimated_store_lines(qint64(block)) - continued(qint64(block));
    }
    update_estimate_shift();
}

bool LogStore::wrap_more(QDeadlineTimer deadline)
{
    while (!wrapped()) {
        ParagraphStore &store = detail(cursor).store;
        if (!store.wrap_more(deadline))
            break;
        if (cursor + 1 == qint64(blocks.size()))
            break;
        Block &done = blocks[size_t(cursor)];
        done.lines = store.total_lines() - continued(cursor);
        done.extra = store.extra_pixels_before(max_line);
        Block &next = blocks[size_t(cursor + 1)];
        next.first_line = done.first_line + done.lines;
        next.extra_before = done.extra_before + done.extra;
        next.lead = next.continues ? lead_after(cursor) : 0;
        next.window_lead = next.continues ? store.length(store.count() - 1) - details[size_t(cursor)]->last_window_start : 0;
        ++cursor;
        Detail &next_detail = detail(cursor);
        next_detail.store.forget_wraps();
        next_detail.wraps_pending = false;
        enter_block(cursor);
        update_estimate_shift();
        if (deadline.hasExpired())
            break;
    }
    update_estimate_shift();
    return wrapped();
}
