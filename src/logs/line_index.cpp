#include "logs/line_index.h"
#include "logs/line_index_detail.h"

#include <algorithm>

LineIndex::LineIndex(LogStore &store, Wrapper wrap, Estimate estimate)
    : store(store), wrap(std::move(wrap)), estimate(std::move(estimate))
{
    clear();
}

LineIndex::~LineIndex() = default;

void LineIndex::clear()
{
    blocks.assign(size_t(store.block_count()), BlockLines());
    wraps.clear();
    wraps.resize(blocks.size());
    cursor = 0;
    estimate_shift = 0;
    forget_wraps();
}

// ---- appending ------------------------------------------------------------------

void LineIndex::begin_chunk(qint64 number, const QByteArray &rule_state)
{
    const qint64 before = store.block_count();
    store.begin_chunk(number, rule_state);
    if (store.block_count() > before)
        block_started();
}

void LineIndex::add_paragraph()
{
    const qint64 before = store.block_count();
    // The wraps follow the text from where it is now.
    ParagraphWraps *open = before - 1 == cursor ? &wraps_of(cursor) : nullptr;
    store.add_paragraph();
    if (store.block_count() > before)
        block_started();
    else if (open)
        open->paragraph_added();
}

void LineIndex::extend_last(const void *data, qint64 count, bool wrap_now, bool may_raise_lines)
{
    if (count <= 0)
        return;
    ParagraphWraps *open = store.block_count() - 1 == cursor ? &wraps_of(cursor) : nullptr;
    store.extend_last(data, count, false, false);
    if (open)
        open->extended(count, wrap_now, may_raise_lines);
}

void LineIndex::block_started()
{
    const qint64 block = store.block_count() - 1;
    const qint64 last = block - 1;
    const bool continues = store.block_continues(block);
    BlockLines next;
    if (last == cursor) {
        ParagraphWraps &closing = wraps_of(last);
        if (continues)
            closing.forget_last_line_height();
        if (closing.wrapped()) {
            // Wrapped to the end: the closed block is exact, the new one
            // is the cursor's.
            BlockLines &closed = blocks[size_t(last)];
            closed.lines = block_lines(last);
            closed.extra = closing.extra_pixels_before(max_line);
            next.first_line = closed.first_line + closed.lines;
            next.extra_before = closed.extra_before + closed.extra;
            if (continues) {
                next.lead = lead_after(last);
                next.window_lead = window_lead_after(last, next.lead);
            }
            blocks.push_back(next);
            wraps.emplace_back();
            cursor = block;
            estimate_shift = 0;
            enter_block(cursor);
            return;
        }
        next.first_line = block_first_line(last) + block_lines(last);
        estimate_shift = 0;
    } else {
        next.first_line = blocks[size_t(last)].first_line + block_lines(last);
    }
    blocks.push_back(next);
    wraps.emplace_back();
}

// ---- the blocks' wraps -----------------------------------------------------------

LineIndex::Lines LineIndex::lines_kind(qint64 block) const
{
    return block < cursor ? Lines::exact : block == cursor ? Lines::cursor : Lines::estimated;
}

ParagraphWraps &LineIndex::wraps_of(qint64 block) const
{
    const ParagraphText &text = text_of(block);
    std::unique_ptr<Wraps> &slot = wraps[size_t(block)];
    if (slot) {
        // The text may have been read back anew since.
        slot->wraps.rebind(text);
        return slot->wraps;
    }
    slot = std::make_unique<Wraps>(*this, block, text);
    if (lines_kind(block) == Lines::exact) {
        slot->pending = true;
        if (store.block_continues(block)) {
            // So that a paragraph that ended before any of its units came
            // here is still wrapped from the line that runs in, for that
            // line's height.
            slot->wraps.set_first_line_start(-blocks[size_t(block)].lead);
            slot->wraps.set_first_window_start(-blocks[size_t(block)].window_lead);
        }
    }
    return slot->wraps;
}

ParagraphWraps &LineIndex::wrapped_wraps(qint64 block) const
{
    ParagraphWraps &found = wraps_of(block);
    Wraps &slot = *wraps[size_t(block)];
    if (slot.pending) {
        found.wrap_more(QDeadlineTimer(QDeadlineTimer::Forever));
        slot.pending = false;
    }
    return found;
}

void LineIndex::trim() const
{
    store.trim();
    for (qint64 block = 0; block + 1 < block_count(); ++block) {
        if (wraps[size_t(block)] && block != cursor && !store.holds_text(block))
            wraps[size_t(block)].reset();
    }
}

// ---- lines of blocks ----------------------------------------------------------------

qint64 LineIndex::estimated_extra(qint64 paragraphs, qint64 units) const
{
    if (units <= 0)
        return 0;
    // Never more lines than halves of the units, so no estimated line is
    // without a unit of its own.
    return std::clamp<qint64>(estimate(units) - paragraphs, 0, units / 2);
}

qint64 LineIndex::estimated_store_lines(qint64 block) const
{
    const qint64 paragraphs = store.block_paragraphs(block);
    return paragraphs + estimated_extra(paragraphs, store.block_units(block));
}

qint64 LineIndex::block_lines(qint64 block) const
{
    switch (lines_kind(block)) {
    case Lines::exact:
        return blocks[size_t(block)].lines;
    case Lines::cursor:
        return wraps_of(block).total_lines() - continued(block);
    case Lines::estimated:
        break;
    }
    return estimated_store_lines(block) - continued(block);
}

qint64 LineIndex::block_first_line(qint64 block) const
{
    return blocks[size_t(block)].first_line + (block > cursor ? estimate_shift : 0);
}

qint64 LineIndex::block_extra_before(qint64 block) const
{
    if (block <= cursor)
        return blocks[size_t(block)].extra_before;
    return blocks[size_t(cursor)].extra_before + wraps_of(cursor).extra_pixels_before(max_line);
}

qint64 LineIndex::estimated_first_line(qint64 block, qint64 local) const
{
    const qint64 paragraphs = store.block_paragraphs(block);
    if (local >= paragraphs)
        return estimated_store_lines(block);
    if (local <= 0)
        return 0;
    const qint64 units = store.block_units(block);
    const qint64 extra = estimated_extra(paragraphs, units);
    if (extra == 0)
        return local;
    const qint64 before = text_of(block).start(local);
    // Units and extra lines stay far below 2^31 per block, so this fits.
    return local + extra * before / units;
}

void LineIndex::update_estimate_shift()
{
    if (cursor + 1 < block_count())
        estimate_shift = block_first_line(cursor) + block_lines(cursor) - blocks[size_t(cursor + 1)].first_line;
}

qint64 LineIndex::total_lines() const
{
    const qint64 last = block_count() - 1;
    return block_first_line(last) + block_lines(last);
}

qint64 LineIndex::block_of_line(qint64 line) const
{
    // A block without a line of its own (all of it inside one line) has the
    // first line of the next: the last block that starts by the line has it.
    return last_index_where(block_count(), [&](qint64 block) { return block_first_line(block) <= line; });
}

// ---- lines of one paragraph of a block's wraps, numbered in the wraps ----------------

qint64 LineIndex::piece_first_line(qint64 block, qint64 local) const
{
    if (lines_kind(block) == Lines::estimated)
        return estimated_first_line(block, local);
    return wrapped_wraps(block).first_line(local);
}

qint64 LineIndex::piece_lines(qint64 block, qint64 local) const
{
    if (lines_kind(block) == Lines::estimated)
        return estimated_first_line(block, local + 1) - estimated_first_line(block, local);
    return wrapped_wraps(block).line_count(local);
}

qint64 LineIndex::piece_line_start(qint64 block, qint64 local, qint64 line) const
{
    if (line <= 0)
        return 0;
    if (lines_kind(block) != Lines::estimated)
        return wrapped_wraps(block).line_start(local, line);
    // An estimated line: the units are shared out evenly.
    return line * text_of(block).length(local) / piece_lines(block, local);
}

qint64 LineIndex::piece_line_of_offset(qint64 block, qint64 local, qint64 offset) const
{
    if (lines_kind(block) != Lines::estimated)
        return wrapped_wraps(block).line_of_offset(local, offset);
    const qint64 lines = piece_lines(block, local);
    const qint64 units = std::max<qint64>(1, text_of(block).length(local));
    return std::clamp<qint64>(((offset + 1) * lines - 1) / units, 0, lines - 1);
}

// ---- lines of paragraphs ------------------------------------------------------------

qint64 LineIndex::first_line(qint64 index) const
{
    const qint64 block = store.block_of_paragraph(index);
    const qint64 local = index - store.block_first_paragraph(block);
    if (local == 0)
        return block_first_line(block);
    return block_base_line(block) + piece_first_line(block, local);
}

qint64 LineIndex::line_count(qint64 index) const
{
    const qint64 block = store.block_of_paragraph(index);
    if (store.in_one_block(index, block))
        return piece_lines(block, index - store.block_first_paragraph(block));
    // Up to the end of the line its last piece ends in.
    const qint64 last = store.last_block_of_paragraph(index);
    return block_base_line(last) + piece_lines(last, 0) - first_line(index);
}

qint64 LineIndex::line_start(qint64 index, qint64 line) const
{
    if (line <= 0)
        return 0;
    const qint64 block = store.block_of_paragraph(index);
    const qint64 local = index - store.block_first_paragraph(block);
    if (store.in_one_block(index, block))
        return piece_line_start(block, local, line);
    // The line is in the piece of the block it starts in.
    const qint64 wanted = first_line(index) + line;
    const qint64 found = block + last_index_where(store.last_block_of_paragraph(index) - block + 1, [&](qint64 later) {
                             return block_first_line(block + later) <= wanted;
                         });
    if (found == block)
        return piece_line_start(block, local, line);
    return store.block_first_unit(found) - store.start(index) + piece_line_start(found, 0, wanted - block_base_line(found));
}

qint64 LineIndex::line_of_offset(qint64 index, qint64 offset) const
{
    const qint64 block = store.block_of_paragraph(index);
    const qint64 local = index - store.block_first_paragraph(block);
    if (store.in_one_block(index, block))
        return piece_line_of_offset(block, local, offset);
    // The piece that holds the offset: every piece but the last holds
    // units, so the pieces' first units rise.
    const qint64 paragraph_start = store.start(index);
    const qint64 last = store.last_block_of_paragraph(index);
    qint64 piece_block = block + last_index_where(last - block + 1, [&](qint64 later) {
                             return store.block_first_unit(block + later) <= paragraph_start + offset;
                         });
    qint64 piece_local = piece_block == block ? local : 0;
    qint64 piece_offset = piece_block == block ? 0 : store.block_first_unit(piece_block) - paragraph_start;
    // A line wrapped as more of its paragraph came may start in the block
    // before the one that has it.
    while (piece_block < last) {
        const qint64 next = piece_block + 1;
        const qint64 next_offset = store.block_first_unit(next) - paragraph_start;
        if (piece_lines(next, 0) < 2 || next_offset + piece_line_start(next, 0, 1) > offset)
            break;
        piece_block = next;
        piece_local = 0;
        piece_offset = next_offset;
    }
    return block_base_line(piece_block) + piece_first_line(piece_block, piece_local)
           + piece_line_of_offset(piece_block, piece_local, offset - piece_offset) - first_line(index);
}

qint64 LineIndex::extra_pixels_before(qint64 line) const
{
    const qint64 block = block_of_line(line);
    const qint64 local_line = line - block_base_line(block);
    const Lines kind = lines_kind(block);
    // A block without tall lines needs no reading.
    if (local_line <= 0 || kind == Lines::estimated || (kind == Lines::exact && blocks[size_t(block)].extra == 0))
        return block_extra_before(block);
    return block_extra_before(block) + wrapped_wraps(block).extra_pixels_before(local_line);
}

int LineIndex::extra_pixels_of(qint64 line) const
{
    return int(extra_pixels_before(line + 1) - extra_pixels_before(line));
}

qint64 LineIndex::paragraph_at_line(qint64 line) const
{
    const qint64 block = block_of_line(line);
    const qint64 first_paragraph = store.block_first_paragraph(block);
    const qint64 local_line = line - block_base_line(block);
    // A block of one paragraph (or a piece of one) needs no reading.
    if (local_line <= 0 || (block + 1 < block_count() && store.block_paragraphs(block) == 1))
        return first_paragraph;
    if (lines_kind(block) != Lines::estimated)
        return first_paragraph + wrapped_wraps(block).paragraph_at_line(local_line);
    return first_paragraph + last_index_where(store.block_paragraphs(block), [&](qint64 local) {
               return estimated_first_line(block, local) <= local_line;
           });
}

bool LineIndex::wrapped() const
{
    return cursor + 1 == block_count() && wraps_of(cursor).wrapped();
}
