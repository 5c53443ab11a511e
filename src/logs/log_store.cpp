#include "logs/log_store.h"

#include <algorithm>
#include <limits>

struct LogStore::Detail
{
    Detail(int unit_size, const ParagraphStore::Wrapper &wrap, const ParagraphStore::Estimate &estimate, qint64 page_bytes)
        : store(unit_size, wrap, estimate, page_bytes)
    {
    }
    ParagraphStore store;
    // Read back for a block before the wrap cursor, not wrapped yet: a
    // search reads every block but needs none of their lines.
    bool wraps_pending = false;
    // Where each chunk's units begin in the block, in order.
    std::vector<std::pair<qint64, qint64>> chunk_starts;
};

namespace {

constexpr qint64 max_line = std::numeric_limits<qint64>::max() / 4;

} // namespace

LogStore::LogStore(int unit_size, ParagraphStore::Wrapper wrap, ParagraphStore::Estimate estimate, Feeder feed)
    : unit_size(unit_size), wrap(std::move(wrap)), estimate(std::move(estimate)), feed(std::move(feed))
{
    clear();
}

LogStore::~LogStore() = default;

void LogStore::set_reader(ChunkReader chunk_reader)
{
    reader = std::move(chunk_reader);
}

void LogStore::set_limits(qint64 block_units, qint64 block_paragraphs, int cached_blocks)
{
    block_unit_limit = std::max<qint64>(1, block_units);
    block_paragraph_limit = std::max<qint64>(1, block_paragraphs);
    cache_limit = std::max(1, cached_blocks);
}

std::unique_ptr<LogStore::Detail> LogStore::new_detail(qint64 reserve_units) const
{
    // A rebuilt block knows its size; the growing one starts small.
    const qint64 page = std::max<qint64>(4096, reserve_units * unit_size);
    return std::make_unique<Detail>(unit_size, wrap, estimate, page);
}

void LogStore::clear()
{
    blocks.clear();
    blocks.shrink_to_fit();
    details.clear();
    details.shrink_to_fit();
    cached.clear();
    cursor = 0;
    estimate_shift = 0;
    current_chunk = -1;
    breaks_in_chunk = 0;
    start_block(-1, 0);
    details.back()->store.add_paragraph();
}

// ---- appending ------------------------------------------------------------------

void LogStore::start_block(qint64 first_chunk, qint64 skip_breaks)
{
    Block block;
    block.first_chunk = first_chunk;
    block.skip_breaks = skip_breaks;
    block.backed = reader && first_chunk >= 0;
    if (!blocks.empty()) {
        const qint64 last = qint64(blocks.size()) - 1;
        block.first_paragraph = count();
        block.first_unit = total_units();
        if (last == cursor && details[size_t(last)]->store.wrapped()) {
            // Wrapped to the end: the closed block is exact, the new one
            // is the cursor's.
            Block &closed = blocks[size_t(last)];
            closed.lines = block_lines(last);
            closed.extra = detail(last).store.extra_pixels_before(max_line);
            block.first_line = closed.first_line + closed.lines;
            block.extra_before = closed.extra_before + closed.extra;
            cursor = last + 1;
            estimate_shift = 0;
        } else if (last == cursor) {
            block.first_line = block_first_line(last) + block_lines(last);
            estimate_shift = 0;
        } else {
            block.first_line = blocks[size_t(last)].first_line + block_lines(last);
        }
    }
    blocks.push_back(block);
    details.push_back(new_detail(block_unit_limit));
    if (first_chunk >= 0)
        details.back()->chunk_starts.emplace_back(0, first_chunk);
    if (block.backed)
        note_cached(qint64(blocks.size()) - 1);
}

void LogStore::note_cached(qint64 block) const
{
    cached.emplace_back(block, ++reads);
    if (qint64(cached.size()) > cache_limit + 2 && cache_grown)
        cache_grown();
}

void LogStore::begin_chunk(qint64 number)
{
    current_chunk = number;
    breaks_in_chunk = 0;
    Block &last = blocks.back();
    if (last.first_chunk < 0) {
        // The first data since the start or a clear.
        last.first_chunk = number;
        last.backed = bool(reader);
        if (last.backed)
            note_cached(qint64(blocks.size()) - 1);
    }
    details.back()->chunk_starts.emplace_back(details.back()->store.total_units(), number);
}

void LogStore::add_paragraph()
{
    ++breaks_in_chunk;
    const ParagraphStore &open = details.back()->store;
    if (open.count() >= block_paragraph_limit || open.total_units() >= block_unit_limit)
        start_block(current_chunk, breaks_in_chunk);
    details.back()->store.add_paragraph();
}

void LogStore::extend_last(const void *data, qint64 count, bool wrap_now, bool may_raise_lines)
{
    const qint64 last = qint64(blocks.size()) - 1;
    details.back()->store.extend_last(data, count, wrap_now && last == cursor, may_raise_lines);
}

qint64 LogStore::chunk_of(qint64 index, qint64 offset) const
{
    const qint64 block = block_of_paragraph(index);
    const Detail &found = detail(block);
    const qint64 unit = found.store.start(index - blocks[size_t(block)].first_paragraph) + offset;
    const auto after = std::upper_bound(found.chunk_starts.begin(), found.chunk_starts.end(), unit,
                                        [](qint64 value, const std::pair<qint64, qint64> &start) { return value < start.first; });
    return after == found.chunk_starts.begin() ? blocks[size_t(block)].first_chunk : std::prev(after)->second;
}

// ---- the block cache --------------------------------------------------------------

bool LogStore::pinned(qint64 block) const
{
    return !blocks[size_t(block)].backed || block == cursor || block + 1 == qint64(blocks.size());
}

LogStore::Detail &LogStore::detail(qint64 block) const
{
    std::unique_ptr<Detail> &slot = details[size_t(block)];
    // Reads come in runs over one block.
    if (slot && block == last_read)
        return *slot;
    last_read = block;
    if (slot) {
        if (blocks[size_t(block)].backed) {
            for (auto &entry : cached) {
                if (entry.first == block) {
                    entry.second = ++reads;
                    break;
                }
            }
        }
        return *slot;
    }
    slot = rebuild(block);
    note_cached(block);
    return *slot;
}

void LogStore::trim() const
{
    if (qint64(cached.size()) <= cache_limit + 2)
        return;
    std::sort(cached.begin(), cached.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    int kept = 0;
    auto keep_end = std::remove_if(cached.begin(), cached.end(), [&](const std::pair<qint64, quint64> &entry) {
        if (pinned(entry.first))
            return false;
        if (kept < cache_limit) {
            ++kept;
            return false;
        }
        details[size_t(entry.first)].reset();
        return true;
    });
    cached.erase(keep_end, cached.end());
}

namespace {

// Feeds a block's chunks back in: skips what belongs to the block before and
// stops at the block's last paragraph break.
class RebuildSink : public ParagraphSink
{
public:
    RebuildSink(ParagraphStore &store, std::vector<std::pair<qint64, qint64>> &chunk_starts, qint64 skip, qint64 paragraphs)
        : store(store), chunk_starts(chunk_starts), skip(skip), paragraphs(paragraphs)
    {
    }
    void begin_chunk(qint64 number)
    {
        chunk = number;
        if (!started && skip == 0)
            start();
        else if (started)
            chunk_starts.emplace_back(store.total_units(), number);
    }
    void add_paragraph() override
    {
        if (done)
            return;
        if (!started) {
            if (--skip == 0)
                start();
            return;
        }
        if (store.count() >= paragraphs) {
            done = true;
            return;
        }
        store.add_paragraph();
    }
    void extend_last(const void *data, qint64 count, bool, bool) override
    {
        if (started && !done)
            store.extend_last(data, count, false);
    }
    bool finished() const { return done; }

private:
    void start()
    {
        started = true;
        store.add_paragraph();
        chunk_starts.emplace_back(0, chunk);
    }

    ParagraphStore &store;
    std::vector<std::pair<qint64, qint64>> &chunk_starts;
    qint64 skip;
    const qint64 paragraphs;
    qint64 chunk = -1;
    bool started = false;
    bool done = false;
};

} // namespace

std::unique_ptr<LogStore::Detail> LogStore::rebuild(qint64 block) const
{
    const Block &summary = blocks[size_t(block)];
    const qint64 paragraphs = block_paragraphs(block);
    const qint64 units = block_units(block);
    std::unique_ptr<Detail> rebuilt = new_detail(units);
    RebuildSink sink(rebuilt->store, rebuilt->chunk_starts, summary.skip_breaks, paragraphs);
    // Only blocks before the last are ever dropped.
    const qint64 end_chunk = blocks[size_t(block + 1)].first_chunk + 1;
    reader(summary.first_chunk, end_chunk, [&](qint64 number, const char *data, qint64 size) {
        sink.begin_chunk(number);
        feed(data, size, sink);
        return !sink.finished();
    });
    // Chunks the journal no longer has (it never gives back what a log
    // shows, so this is a fault elsewhere) leave blanks, never a block
    // whose sizes differ from what the rest of the log counts on.
    ParagraphStore &store = rebuilt->store;
    if (store.count() == 0)
        store.add_paragraph();
    const qint64 missing = units - store.total_units();
    if (missing > 0 || store.count() < paragraphs) {
        const std::vector<char> blanks(size_t(std::max<qint64>(0, missing) * unit_size), ' ');
        store.extend_last(blanks.data(), std::max<qint64>(0, missing), false);
        while (store.count() < paragraphs)
            store.add_paragraph();
    }
    rebuilt->wraps_pending = lines_kind(block) == Lines::exact;
    return rebuilt;
}

LogStore::Detail &LogStore::wrapped_detail(qint64 block) const
{
    Detail &found = detail(block);
    if (found.wraps_pending) {
        found.store.wrap_more(QDeadlineTimer(QDeadlineTimer::Forever));
        found.wraps_pending = false;
    }
    return found;
}

// ---- counting -----------------------------------------------------------------------

qint64 LogStore::count() const
{
    return blocks.back().first_paragraph + details.back()->store.count();
}

qint64 LogStore::block_paragraphs(qint64 block) const
{
    if (block + 1 < qint64(blocks.size()))
        return blocks[size_t(block + 1)].first_paragraph - blocks[size_t(block)].first_paragraph;
    return details.back()->store.count();
}

qint64 LogStore::block_units(qint64 block) const
{
    if (block + 1 < qint64(blocks.size()))
        return blocks[size_t(block + 1)].first_unit - blocks[size_t(block)].first_unit;
    return details.back()->store.total_units();
}

qint64 LogStore::total_units() const
{
    return blocks.back().first_unit + details.back()->store.total_units();
}

qint64 LogStore::block_of_paragraph(qint64 index) const
{
    const qint64 hint = paragraph_block_hint;
    const qint64 blocks_count = qint64(blocks.size());
    if (hint < blocks_count && blocks[size_t(hint)].first_paragraph <= index
        && (hint + 1 == blocks_count || blocks[size_t(hint + 1)].first_paragraph > index))
        return hint;
    paragraph_block_hint = ParagraphStore::last_where(blocks_count, [&](qint64 block) { return blocks[size_t(block)].first_paragraph <= index; });
    return paragraph_block_hint;
}

const char *LogStore::units(qint64 index) const
{
    const qint64 block = block_of_paragraph(index);
    return detail(block).store.units(index - blocks[size_t(block)].first_paragraph);
}

qint64 LogStore::length(qint64 index) const
{
    const qint64 block = block_of_paragraph(index);
    return detail(block).store.length(index - blocks[size_t(block)].first_paragraph);
}

qint64 LogStore::start(qint64 index) const
{
    const qint64 block = block_of_paragraph(index);
    const Block &summary = blocks[size_t(block)];
    if (index == summary.first_paragraph)
        return summary.first_unit;
    return summary.first_unit + detail(block).store.start(index - summary.first_paragraph);
}

// ---- lines --------------------------------------------------------------------------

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

qint64 LogStore::block_lines(qint64 block) const
{
    switch (lines_kind(block)) {
    case Lines::exact:
        return blocks[size_t(block)].lines;
    case Lines::cursor:
        return detail(block).store.total_lines();
    case Lines::estimated:
        break;
    }
    const qint64 paragraphs = block_paragraphs(block);
    return paragraphs + estimated_extra(paragraphs, block_units(block));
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
        return block_lines(block);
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
    return ParagraphStore::last_where(qint64(blocks.size()), [&](qint64 block) { return block_first_line(block) <= line; });
}

qint64 LogStore::first_line(qint64 index) const
{
    const qint64 block = block_of_paragraph(index);
    const qint64 local = index - blocks[size_t(block)].first_paragraph;
    const qint64 first = block_first_line(block);
    if (local == 0)
        return first;
    if (lines_kind(block) == Lines::estimated)
        return first + estimated_first_line(block, local);
    return first + wrapped_detail(block).store.first_line(local);
}

qint64 LogStore::line_count(qint64 index) const
{
    const qint64 block = block_of_paragraph(index);
    const qint64 local = index - blocks[size_t(block)].first_paragraph;
    if (lines_kind(block) == Lines::estimated)
        return estimated_first_line(block, local + 1) - estimated_first_line(block, local);
    return wrapped_detail(block).store.line_count(local);
}

qint64 LogStore::line_start(qint64 index, qint64 line) const
{
    if (line <= 0)
        return 0;
    const qint64 block = block_of_paragraph(index);
    const qint64 local = index - blocks[size_t(block)].first_paragraph;
    if (lines_kind(block) != Lines::estimated)
        return wrapped_detail(block).store.line_start(local, line);
    // An estimated line: the units are shared out evenly.
    return line * length(index) / line_count(index);
}

qint64 LogStore::line_of_offset(qint64 index, qint64 offset) const
{
    const qint64 block = block_of_paragraph(index);
    const qint64 local = index - blocks[size_t(block)].first_paragraph;
    if (lines_kind(block) != Lines::estimated)
        return wrapped_detail(block).store.line_of_offset(local, offset);
    const qint64 lines = line_count(index);
    const qint64 units = std::max<qint64>(1, length(index));
    return std::clamp<qint64>(((offset + 1) * lines - 1) / units, 0, lines - 1);
}

qint64 LogStore::extra_pixels_before(qint64 line) const
{
    const qint64 block = block_of_line(line);
    const qint64 first = block_first_line(block);
    if (line <= first || lines_kind(block) == Lines::estimated)
        return block_extra_before(block);
    return block_extra_before(block) + wrapped_detail(block).store.extra_pixels_before(line - first);
}

int LogStore::extra_pixels_of(qint64 line) const
{
    return int(extra_pixels_before(line + 1) - extra_pixels_before(line));
}

qint64 LogStore::paragraph_at_line(qint64 line) const
{
    const qint64 block = block_of_line(line);
    const qint64 first_paragraph = blocks[size_t(block)].first_paragraph;
    const qint64 local_line = line - block_first_line(block);
    if (local_line <= 0)
        return first_paragraph;
    if (lines_kind(block) != Lines::estimated)
        return first_paragraph + wrapped_detail(block).store.paragraph_at_line(local_line);
    return first_paragraph + ParagraphStore::last_where(block_paragraphs(block), [&](qint64 local) {
               return estimated_first_line(block, local) <= local_line;
           });
}

qint64 LogStore::paragraph_at_unit(qint64 unit) const
{
    const qint64 block = ParagraphStore::last_where(qint64(blocks.size()), [&](qint64 index) { return blocks[size_t(index)].first_unit <= unit; });
    const Block &summary = blocks[size_t(block)];
    return summary.first_paragraph + detail(block).store.paragraph_at_unit(unit - summary.first_unit);
}

bool LogStore::wrapped() const
{
    return cursor + 1 == qint64(blocks.size()) && details.back()->store.wrapped();
}

// ---- wrapping ---------------------------------------------------------------------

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
        const qint64 paragraphs = block_paragraphs(qint64(block));
        line += paragraphs + estimated_extra(paragraphs, block_units(qint64(block)));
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
        done.lines = store.total_lines();
        done.extra = store.extra_pixels_before(max_line);
        Block &next = blocks[size_t(cursor + 1)];
        next.first_line = done.first_line + done.lines;
        next.extra_before = done.extra_before + done.extra;
        ++cursor;
        Detail &next_detail = detail(cursor);
        next_detail.store.forget_wraps();
        next_detail.wraps_pending = false;
        update_estimate_shift();
        if (deadline.hasExpired())
            break;
    }
    update_estimate_shift();
    return wrapped();
}
