#include "logs/log_store.h"
#include "logs/log_store_detail.h"

#include <algorithm>
#include <cstring>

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
    piece_unit_limit = std::max<qint64>(1, block_units / 4);
    block_paragraph_limit = std::max<qint64>(1, block_paragraphs);
    cache_limit = std::max(1, cached_blocks);
}

std::unique_ptr<LogStore::Detail> LogStore::new_detail(qint64 block, qint64 reserve_units) const
{
    // A rebuilt block knows its size; the growing one starts small.
    const qint64 page = std::max<qint64>(4096, reserve_units * unit_size);
    return std::make_unique<Detail>(*this, block, page);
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
    current_rule_state.clear();
    current_chunk_starts_empty = true;
    breaks_in_chunk = 0;
    start_block(-1, 0, false);
}

// ---- appending ------------------------------------------------------------------

void LogStore::start_block(qint64 first_chunk, qint64 skip_breaks, bool continues)
{
    Block block;
    block.first_chunk = first_chunk;
    block.skip_breaks = skip_breaks;
    block.continues = continues;
    block.backed = reader && first_chunk >= 0;
    if (first_chunk >= 0) {
        block.rule_state = current_rule_state;
        block.starts_in_empty = current_chunk_starts_empty;
    }
    if (!blocks.empty()) {
        const qint64 last = qint64(blocks.size()) - 1;
        block.first_paragraph = count() - (continues ? 1 : 0);
        block.first_unit = total_units();
        ParagraphStore &closing = details[size_t(last)]->store;
        if (continues)
            closing.forget_last_line_height();
        if (last == cursor && closing.wrapped()) {
            // Wrapped to the end: the closed block is exact, the new one
            // is the cursor's.
            Block &closed = blocks[size_t(last)];
            closed.lines = block_lines(last);
            closed.extra = closing.extra_pixels_before(max_line);
            block.first_line = closed.first_line + closed.lines;
            block.extra_before = closed.extra_before + closed.extra;
            if (continues) {
                block.lead = lead_after(last);
                block.window_lead = window_lead_after(last, block.lead);
            }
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
    details.push_back(new_detail(qint64(blocks.size()) - 1, block_unit_limit));
    details.back()->store.add_paragraph();
    if (cursor + 1 == qint64(blocks.size()))
        enter_block(cursor);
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

void LogStore::begin_chunk(qint64 number, const QByteArray &rule_state)
{
    current_chunk = number;
    current_rule_state = rule_state;
    current_chunk_starts_empty = last_is_empty();
    breaks_in_chunk = 0;
    Block &last = blocks.back();
    if (last.first_chunk < 0) {
        // The first data since the start or a clear.
        last.first_chunk = number;
        last.rule_state = rule_state;
        last.backed = bool(reader);
        if (last.backed)
            note_cached(qint64(blocks.size()) - 1);
    }
    const ParagraphStore &open = details.back()->store;
    const qint64 last_length = open.length(open.count() - 1);
    if (last_length > 0 && (open.total_units() >= block_unit_limit || last_length >= piece_unit_limit)) {
        // A paragraph that has filled the block goes on in a new one; a
        // long one in smaller pieces, since a piece read back is wrapped
        // whole while the view waits.
        start_block(number, 0, true);
        return;
    }
    details.back()->chunk_starts.emplace_back(open.total_units(), number);
}

void LogStore::add_paragraph()
{
    ++breaks_in_chunk;
    const ParagraphStore &open = details.back()->store;
    if (open.count() >= block_paragraph_limit || open.total_units() >= block_unit_limit)
        start_block(current_chunk, breaks_in_chunk, false);
    else
        details.back()->store.add_paragraph();
}

void LogStore::extend_last(const void *data, qint64 count, bool wrap_now, bool may_raise_lines)
{
    const qint64 last = qint64(blocks.size()) - 1;
    details.back()->store.extend_last(data, count, wrap_now && last == cursor, may_raise_lines);
}

bool LogStore::last_is_empty() const
{
    const ParagraphStore &open = details.back()->store;
    return open.length(open.count() - 1) == 0 && !(blocks.back().continues && open.count() == 1);
}

qint64 LogStore::chunk_of(qint64 index, qint64 offset) const
{
    const Piece piece = piece_at(index, offset);
    const Detail &found = detail(piece.block);
    const qint64 unit = found.store.start(piece.local) + offset - piece.offset;
    const auto after = std::upper_bound(found.chunk_starts.begin(), found.chunk_starts.end(), unit,
                                        [](qint64 value, const std::pair<qint64, qint64> &start) { return value < start.first; });
    return after == found.chunk_starts.begin() ? blocks[size_t(piece.block)].first_chunk : std::prev(after)->second;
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
    RebuildSink(ParagraphStore &store, std::vector<std::pair<qint64, qint64>> &chunk_starts, qint64 skip, qint64 paragraphs,
                bool continues, bool first_chunk_starts_empty)
        : store(store), chunk_starts(chunk_starts), skip(skip), paragraphs(paragraphs), continues(continues),
          skipped_empty(first_chunk_starts_empty)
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
            skipped_empty = true;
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
        else if (!started && count > 0)
            skipped_empty = false;
    }
    bool last_is_empty() const override
    {
        // What comes before the block's first paragraph is passed over, but
        // the rule asks of it as it asked when the log first took it: a
        // note after a paragraph with something in it breaks once more.
        if (!started)
            return skipped_empty;
        return store.length(store.count() - 1) == 0 && !(continues && store.count() == 1);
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
    const bool continues;
    qint64 chunk = -1;
    bool started = false;
    bool done = false;
    bool skipped_empty;
};

} // namespace

std::unique_ptr<LogStore::Detail> LogStore::rebuild(qint64 block) const
{
    const Block &summary = blocks[size_t(block)];
    const qint64 paragraphs = block_paragraphs(block);
    const qint64 units = block_units(block);
    std::unique_ptr<Detail> rebuilt = new_detail(block, units);
    rebuilt->wraps_pending = lines_kind(block) == Lines::exact;
    if (rebuilt->wraps_pending && summary.continues) {
        // Known before the fill, which wraps nothing, so that a paragraph
        // that ended before any of its units came here is still wrapped
        // from the line that runs in, for that line's height.
        rebuilt->store.set_first_line_start(-summary.lead);
        rebuilt->store.set_first_window_start(-summary.window_lead);
    }
    RebuildSink sink(rebuilt->store, rebuilt->chunk_starts, summary.skip_breaks, paragraphs, summary.continues,
                     summary.starts_in_empty);
    // Only blocks before the last are ever dropped. The next block starts
    // within its first chunk, or at its start when it continues this one's
    // last paragraph.
    const Block &next = blocks[size_t(block + 1)];
    const qint64 end_chunk = next.first_chunk + (next.continues ? 0 : 1);
    QByteArray rule_state = summary.rule_state;
    reader(summary.first_chunk, end_chunk, [&](const ChunkRecord &record) {
        sink.begin_chunk(record.number);
        feed(record, sink, rule_state);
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

// ---- paragraphs and their pieces -------------------------------------------------

qint64 LogStore::count() const
{
    return blocks.back().first_paragraph + details.back()->store.count();
}

qint64 LogStore::block_paragraphs(qint64 block) const
{
    if (block + 1 < qint64(blocks.size()))
        return blocks[size_t(block + 1)].first_paragraph - blocks[size_t(block)].first_paragraph + continued(block + 1);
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
    // The first paragraph that starts in a block is its first unless that
    // one continues.
    const auto starts_by = [&](qint64 block) { return blocks[size_t(block)].first_paragraph + continued(block) <= index; };
    const qint64 hint = paragraph_block_hint;
    const qint64 blocks_count = qint64(blocks.size());
    if (hint < blocks_count && starts_by(hint) && (hint + 1 == blocks_count || !starts_by(hint + 1)))
        return hint;
    paragraph_block_hint = ParagraphStore::last_where(blocks_count, starts_by);
    return paragraph_block_hint;
}

qint64 LogStore::last_block_of_paragraph(qint64 index) const
{
    return ParagraphStore::last_where(qint64(blocks.size()), [&](qint64 block) { return blocks[size_t(block)].first_paragraph <= index; });
}

bool LogStore::in_one_block(qint64 index, qint64 block) const
{
    const qint64 next = block + 1;
    return next == qint64(blocks.size()) || !blocks[size_t(next)].continues || blocks[size_t(next)].first_paragraph != index;
}

LogStore::Piece LogStore::piece_at(qint64 index, qint64 offset) const
{
    const qint64 block = block_of_paragraph(index);
    const qint64 local = index - blocks[size_t(block)].first_paragraph;
    if (in_one_block(index, block))
        return {block, local, 0};
    // Every piece but the last holds units, so the pieces' first units rise.
    const qint64 first_unit = start(index);
    const qint64 unit = first_unit + offset;
    const qint64 found = block + ParagraphStore::last_where(last_block_of_paragraph(index) - block + 1, [&](qint64 later) {
                             return blocks[size_t(block + later)].first_unit <= unit;
                         });
    if (found == block)
        return {block, local, 0};
    return {found, 0, blocks[size_t(found)].first_unit - first_unit};
}

qint64 LogStore::length(qint64 index) const
{
    const qint64 block = block_of_paragraph(index);
    if (in_one_block(index, block))
        return detail(block).store.length(index - blocks[size_t(block)].first_paragraph);
    const qint64 last = last_block_of_paragraph(index);
    return blocks[size_t(last)].first_unit + detail(last).store.length(0) - start(index);
}

qint64 LogStore::start(qint64 index) const
{
    const qint64 block = block_of_paragraph(index);
    const Block &summary = blocks[size_t(block)];
    if (index == summary.first_paragraph)
        return summary.first_unit;
    return summary.first_unit + detail(block).store.start(index - summary.first_paragraph);
}

const char *LogStore::contiguous_units(qint64 index, qint64 from, qint64 to) const
{
    const Piece piece = piece_at(index, from);
    const ParagraphStore &store = detail(piece.block).store;
    if (to - piece.offset > store.length(piece.local))
        return nullptr;
    return store.units(piece.local) + (from - piece.offset) * unit_size;
}

void LogStore::visit_units(qint64 index, qint64 from, qint64 to, const std::function<bool(const char *, qint64)> &visit) const
{
    const Piece piece = piece_at(index, from);
    qint64 local = piece.local;
    qint64 at = from - piece.offset;
    for (qint64 block = piece.block; from < to && block < qint64(blocks.size()); ++block) {
        const ParagraphStore &store = detail(block).store;
        const qint64 count = std::min(to - from, store.length(local) - at);
        if (count > 0) {
            if (!visit(store.units(local) + at * unit_size, count))
                return;
            from += count;
        }
        // The paragraph goes on at the start of the next block.
        local = 0;
        at = 0;
    }
}

void LogStore::copy_units(qint64 index, qint64 from, qint64 to, char *destination) const
{
    visit_units(index, from, to, [&](const char *units, qint64 count) {
        std::memcpy(destination, units, size_t(count * unit_size));
        destination += count * unit_size;
        return true;
    });
}

qint64 LogStore::paragraph_at_unit(qint64 unit) const
{
    const qint64 block = ParagraphStore::last_where(qint64(blocks.size()), [&](qint64 index) { return blocks[size_t(index)].first_unit <= unit; });
    const Block &summary = blocks[size_t(block)];
    return summary.first_paragraph + detail(block).store.paragraph_at_unit(unit - summary.first_unit);
}
