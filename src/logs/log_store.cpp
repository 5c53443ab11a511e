/*
 * Keeps a log's text in a chain of blocks and reads dropped blocks back from the journal on
 * demand. New data goes into the last block: begin_chunk() announces its chunk, add_paragraph()
 * and extend_last() fill the block, and start_block() opens the next once a limit is met. Lookups
 * find the block from the summaries, then ask detail(), which returns the text in memory or has
 * rebuild() replay the chunks through a RebuildSink. The vectors blocks and details run in
 * parallel, and a null slot in details stands for dropped text.
 */
#include "logs/log_store.h"

#include <algorithm>
#include <cstring>

struct LogStore::Detail
{
    Detail(int unit_size, qint64 page_bytes) : text(unit_size, page_bytes) {}
    ParagraphText text;
    // Where each chunk's units begin in the block, in order.
    std::vector<std::pair<qint64, qint64>> chunk_starts;
};

LogStore::LogStore(int unit_size) : unit_size(unit_size)
{
    // Opens the first, empty block, so blocks.back() and details.back() can be used from here on
    // without a check.
    clear();
}

LogStore::~LogStore() = default;

void LogStore::set_reader(ChunkReader chunk_reader, Feeder feeder)
{
    reader = std::move(chunk_reader);
    feed = std::move(feeder);
}

void LogStore::set_limits(qint64 block_units, qint64 block_paragraphs, int cached_blocks)
{
    block_unit_limit = std::max<qint64>(1, block_units);
    // With 8192 block units, a paragraph is split once its piece reaches 2048. Small values such
    // as 3 divide to 0 and are raised to 1.
    piece_unit_limit = std::max<qint64>(1, block_units / 4);
    block_paragraph_limit = std::max<qint64>(1, block_paragraphs);
    cache_limit = std::max(1, cached_blocks);
}

// The page size is in bytes and at least 4096: 100 units of 2 bytes need 200 and get 4096, while
// 8192 such units get 16384.
std::unique_ptr<LogStore::Detail> LogStore::new_detail(qint64 reserve_units) const
{
    // A rebuilt block knows its size; the growing one starts small.
    const qint64 page = std::max<qint64>(4096, reserve_units * unit_size);
    return std::make_unique<Detail>(unit_size, page);
}

void LogStore::clear()
{
    blocks.clear();
    blocks.shrink_to_fit();
    details.clear();
    details.shrink_to_fit();
    cached.clear();
    current_chunk = -1;
    current_rule_state.clear();
    current_chunk_starts_empty = true;
    breaks_in_chunk = 0;
    paragraph_block_hint = 0;
    last_read = -1;
    // Must come after the vectors are emptied, or the new block would take its position from the
    // old log. Chunk -1 marks it as waiting for begin_chunk() to fill in its origin.
    start_block(-1, 0, false);
}

// ---- appending ------------------------------------------------------------------

void LogStore::start_block(qint64 first_chunk, qint64 skip_breaks, bool continues)
{
    Block block;
    block.first_chunk = first_chunk;
    block.skip_breaks = skip_breaks;
    // Fixed when the block begins, as without a chunk number and a reader its text could not be
    // fetched again.
    block.readable = reader && first_chunk >= 0;
    if (first_chunk >= 0) {
        block.rule_state = current_rule_state;
        block.starts_in_empty = current_chunk_starts_empty;
    }
    if (!blocks.empty()) {
        // Numbers come from the closing block, so this must run before the push below. If that
        // block starts at paragraph 10 and holds 5, a fresh block starts at 15, but a continuing
        // one at 14, which both then share.
        block.first_paragraph = count() - (continues ? 1 : 0);
        block.first_unit = total_units();
        if (continues) {
            const Block &closing = blocks.back();
            const ParagraphText &text = details.back()->text;
            const qint64 last = text.count() - 1;
            // When the closing block is itself one piece of the paragraph, its own offset is
            // added. Pieces of 2000, 2000 and 500 units get the offsets 0, 2000 and 4000.
            block.first_offset = text.length(last) + (last == 0 ? closing.first_offset : 0);
        }
    }
    blocks.push_back(block);
    details.push_back(new_detail(block_unit_limit));
    details.back()->text.add_paragraph();
    if (first_chunk >= 0)
        details.back()->chunk_starts.emplace_back(0, first_chunk);
    if (block.readable)
        note_cached(qint64(blocks.size()) - 1);
}

void LogStore::note_cached(qint64 block) const
{
    // The caller sees to it that a block has a single entry. Nothing is dropped here, since
    // callers may still hold pointers into the text; the handler just reports that trim() is due.
    cached.emplace_back(block, ++reads);
    if (qint64(cached.size()) > cache_limit + 2 && cache_grown)
        cache_grown();
}

void LogStore::begin_chunk(qint64 number, const QByteArray &rule_state)
{
    current_chunk = number;
    current_rule_state = rule_state;
    // Taken before a new block may start below, because start_block() copies this and the rule
    // state into the summary that rebuild() later replays from.
    current_chunk_starts_empty = last_is_empty();
    breaks_in_chunk = 0;
    Block &last = blocks.back();
    // The opening block was made before its chunk was known, so a reader set after construction
    // but before the first data still makes it readable.
    if (last.first_chunk < 0) {
        // The first data since the start or a clear.
        last.first_chunk = number;
        last.rule_state = rule_state;
        last.readable = bool(reader);
        if (last.readable)
            note_cached(qint64(blocks.size()) - 1);
    }
    const ParagraphText &open = details.back()->text;
    const qint64 last_length = open.length(open.count() - 1);
    // An empty last paragraph is never carried over: a first_offset above 0 is what marks a block
    // as continuing, and a piece without units would leave it at 0.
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
    // Counted before the block may start, so the break that opens a block is included in its
    // skip_breaks. A block opened by the third break of chunk 7 stores 3, and rebuild() starts at
    // that same break.
    ++breaks_in_chunk;
    const ParagraphText &open = details.back()->text;
    if (open.count() >= block_paragraph_limit || open.total_units() >= block_unit_limit)
        start_block(current_chunk, breaks_in_chunk, false);
    else
        details.back()->text.add_paragraph();
}

void LogStore::extend_last(const void *data, qint64 count, bool, bool)
{
    details.back()->text.extend_last(data, count);
}

bool LogStore::last_is_empty() const
{
    const ParagraphText &open = details.back()->text;
    // An empty piece at the head of a continuing block does not count as empty, as the paragraph's
    // earlier units lie in the blocks before.
    return open.length(open.count() - 1) == 0 && !(blocks.back().first_offset > 0 && open.count() == 1);
}

qint64 LogStore::chunk_of(qint64 index, qint64 offset) const
{
    const Piece piece = piece_at(index, offset);
    const Detail &found = detail(piece.block);
    const qint64 unit = found.text.start(piece.local) + offset - piece.offset;
    // Where several chunks begin at one unit, the last of them wins, because the earlier ones
    // brought no units. With starts (0, 5), (100, 6) and (100, 7), unit 100 belongs to chunk 7 and
    // unit 99 to chunk 5.
    const auto after = std::upper_bound(found.chunk_starts.begin(), found.chunk_starts.end(), unit,
                                        [](qint64 value, const std::pair<qint64, qint64> &start) { return value < start.first; });
    return after == found.chunk_starts.begin() ? blocks[size_t(piece.block)].first_chunk : std::prev(after)->second;
}

// ---- the block cache --------------------------------------------------------------

bool LogStore::pinned(qint64 block) const
{
    // The last block still grows and rebuild() needs a block after it, so it stays even when it is
    // readable.
    return !blocks[size_t(block)].readable || block + 1 == qint64(blocks.size());
}

// Returns the block's text, rebuilding it if its slot is null. The slot is a reference into
// details, so no block may be added while the rebuild runs.
LogStore::Detail &LogStore::detail(qint64 block) const
{
    std::unique_ptr<Detail> &slot = details[size_t(block)];
    // Reads come in runs over one block.
    if (slot && block == last_read)
        return *slot;
    // Repeated reads of this block now skip the search through the cache entries; its read number
    // rises again when reads return to it from another block.
    last_read = block;
    if (slot) {
        if (blocks[size_t(block)].readable) {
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

const ParagraphText &LogStore::block_text(qint64 block) const
{
    return detail(block).text;
}

const ParagraphText &LogStore::last_block_text() const
{
    return details.back()->text;
}

void LogStore::trim() const
{
    if (qint64(cached.size()) <= cache_limit + 2)
        return;
    // Most recently read first, so that the count below keeps the newest entries and drops the
    // rest.
    std::sort(cached.begin(), cached.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    int kept = 0;
    auto keep_end = std::remove_if(cached.begin(), cached.end(), [&](const std::pair<qint64, quint64> &entry) {
        // Pinned blocks stay without using up the limit. With a limit of 24 and 27 entries, one of
        // them pinned, 24 others stay and 2 are dropped.
        if (pinned(entry.first))
            return false;
        if (kept < cache_limit) {
            ++kept;
            return false;
        }
        details[size_t(entry.first)].reset();
        // Keeps the remembered block from naming one whose text is gone.
        if (last_read == entry.first)
            last_read = -1;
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
    RebuildSink(ParagraphText &text, std::vector<std::pair<qint64, qint64>> &chunk_starts, qint64 skip, qint64 paragraphs,
                bool continues, bool first_chunk_starts_empty)
        : text(text), chunk_starts(chunk_starts), skip(skip), paragraphs(paragraphs), continues(continues),
          skipped_empty(first_chunk_starts_empty)
    {
    }
    void begin_chunk(qint64 number)
    {
        chunk = number;
        // With nothing to skip, the block begins at the very start of its first chunk. The chunk
        // number is set above because start() records it.
        if (!started && skip == 0)
            start();
        else if (started)
            chunk_starts.emplace_back(text.total_units(), number);
    }
    void add_paragraph() override
    {
        if (done)
            return;
        if (!started) {
            skipped_empty = true;
            // The break that brings the count to 0 itself opens the block's first paragraph. With
            // a skip of 3, two breaks pass and the third starts the text.
            if (--skip == 0)
                start();
            return;
        }
        // All the block's paragraphs are there, so this break opens the next block. Setting done
        // also makes extend_last() ignore what the feeder still sends from the same chunk.
        if (text.count() >= paragraphs) {
            done = true;
            return;
        }
        text.add_paragraph();
    }
    void extend_last(const void *data, qint64 count, bool, bool) override
    {
        if (started && !done)
            text.extend_last(data, count);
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
        // Answers as LogStore::last_is_empty() did while the log was growing, so that the feeder's
        // rule makes the same breaks again.
        return text.length(text.count() - 1) == 0 && !(continues && text.count() == 1);
    }
    bool finished() const { return done; }

private:
    void start()
    {
        started = true;
        text.add_paragraph();
        chunk_starts.emplace_back(0, chunk);
    }

    ParagraphText &text;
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
    // Both sizes come from the summaries of this block and the next, not from its text, so they
    // can serve as the measure for what the journal returns.
    const qint64 paragraphs = block_paragraphs(block);
    const qint64 units = block_units(block);
    std::unique_ptr<Detail> rebuilt = new_detail(units);
    RebuildSink sink(rebuilt->text, rebuilt->chunk_starts, summary.skip_breaks, paragraphs, block_continues(block),
                     summary.starts_in_empty);
    // Only blocks before the last are ever dropped. The next block starts
    // within its first chunk, or at its start when it continues this one's
    // last paragraph.
    const Block &next = blocks[size_t(block + 1)];
    // If the next block opens at a break in chunk 12, the units before that break are still this
    // block's, so reading ends before 13. If it continues a paragraph from the start of chunk 12,
    // reading ends before 12.
    const qint64 end_chunk = next.first_chunk + (next.first_offset > 0 ? 0 : 1);
    // A copy, because the feeder changes the state from record to record and the summary must keep
    // the original for later rebuilds.
    QByteArray rule_state = summary.rule_state;
    reader(summary.first_chunk, end_chunk, [&](const ChunkRecord &record) {
        sink.begin_chunk(record.number);
        feed(record, sink, rule_state);
        return !sink.finished();
    });
    // Chunks the journal no longer has (it never gives back what a log
    // shows, so this is a fault elsewhere) leave blanks, never a block
    // whose sizes differ from what the rest of the log counts on.
    ParagraphText &text = rebuilt->text;
    if (text.count() == 0)
        text.add_paragraph();
    // If 3 paragraphs with 100 units are due and 1 with 40 came back, 60 blank units go onto that
    // paragraph and two empty ones follow.
    const qint64 missing = units - text.total_units();
    if (missing > 0 || text.count() < paragraphs) {
        const std::vector<char> blanks(size_t(std::max<qint64>(0, missing) * unit_size), ' ');
        text.extend_last(blanks.data(), std::max<qint64>(0, missing));
        while (text.count() < paragraphs)
            text.add_paragraph();
    }
    return rebuilt;
}

// ---- paragraphs and their pieces -------------------------------------------------

qint64 LogStore::count() const
{
    return blocks.back().first_paragraph + details.back()->text.count();
}

qint64 LogStore::block_paragraphs(qint64 block) const
{
    // A paragraph that runs on into the next block is counted in both. From first paragraph 10 to
    // a continuing block at 14, this block holds 14 - 10 + 1 = 5.
    if (block + 1 < qint64(blocks.size()))
        return blocks[size_t(block + 1)].first_paragraph - blocks[size_t(block)].first_paragraph + continued(block + 1);
    return details.back()->text.count();
}

qint64 LogStore::block_units(qint64 block) const
{
    if (block + 1 < qint64(blocks.size()))
        return blocks[size_t(block + 1)].first_unit - blocks[size_t(block)].first_unit;
    return details.back()->text.total_units();
}

qint64 LogStore::total_units() const
{
    return blocks.back().first_unit + details.back()->text.total_units();
}

qint64 LogStore::block_of_paragraph(qint64 index) const
{
    // The first paragraph that starts in a block is its first unless that
    // one continues.
    const auto starts_by = [&](qint64 block) { return blocks[size_t(block)].first_paragraph + continued(block) <= index; };
    const qint64 hint = paragraph_block_hint;
    const qint64 blocks_count = qint64(blocks.size());
    // The hint is checked against the summaries before use, so a stale one costs just a search.
    if (hint < blocks_count && starts_by(hint) && (hint + 1 == blocks_count || !starts_by(hint + 1)))
        return hint;
    paragraph_block_hint = last_index_where(blocks_count, starts_by);
    return paragraph_block_hint;
}

qint64 LogStore::last_block_of_paragraph(qint64 index) const
{
    // Continuing blocks count with the paragraph they share, so this finds the last piece where
    // block_of_paragraph() finds the first.
    return last_index_where(qint64(blocks.size()), [&](qint64 block) { return blocks[size_t(block)].first_paragraph <= index; });
}

// Expects the block where the paragraph starts, as block_of_paragraph() gives it; a later piece's
// block would be judged by its own end alone.
bool LogStore::in_one_block(qint64 index, qint64 block) const
{
    const qint64 next = block + 1;
    return next == qint64(blocks.size()) || !block_continues(next) || blocks[size_t(next)].first_paragraph != index;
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
    const qint64 found = block + last_index_where(last_block_of_paragraph(index) - block + 1, [&](qint64 later) {
                             // An offset on a border belongs to the later piece. For a paragraph
                             // starting at unit 500 with its next piece at unit 2000, offset 1500
                             // gives that piece, with 1500 units before it.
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
        return detail(block).text.length(index - blocks[size_t(block)].first_paragraph);
    const qint64 last = last_block_of_paragraph(index);
    // Measured from the paragraph's start to the end of its last piece, so the blocks in between
    // need not be read.
    return blocks[size_t(last)].first_unit + detail(last).text.length(0) - start(index);
}

qint64 LogStore::start(qint64 index) const
{
    const qint64 block = block_of_paragraph(index);
    const Block &summary = blocks[size_t(block)];
    // Answered from the summary, without reading the block back. The block is the one where the
    // paragraph starts, so its first unit is not that of a later piece.
    if (index == summary.first_paragraph)
        return summary.first_unit;
    return summary.first_unit + detail(block).text.start(index - summary.first_paragraph);
}

const char *LogStore::contiguous_units(qint64 index, qint64 from, qint64 to) const
{
    const Piece piece = piece_at(index, from);
    const ParagraphText &text = detail(piece.block).text;
    // For a piece of 300 units that starts at offset 1500, a range up to 1800 is returned and one
    // up to 1801 gives null.
    if (to - piece.offset > text.length(piece.local))
        return nullptr;
    return text.units(piece.local) + (from - piece.offset) * unit_size;
}

// The range must end within the paragraph: the loop moves on to the next block without asking
// whether that block continues it.
void LogStore::visit_units(qint64 index, qint64 from, qint64 to, const std::function<bool(const char *, qint64)> &visit) const
{
    const Piece piece = piece_at(index, from);
    qint64 local = piece.local;
    qint64 at = from - piece.offset;
    for (qint64 block = piece.block; from < to && block < qint64(blocks.size()); ++block) {
        const ParagraphText &text = detail(block).text;
        const qint64 count = std::min(to - from, text.length(local) - at);
        if (count > 0) {
            if (!visit(text.units(local) + at * unit_size, count))
                return;
            from += count;
        }
        // The paragraph goes on at the start of the next block.
        local = 0;
        at = 0;
    }
}

// The destination needs room for (to - from) * unit_size bytes.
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
    // Blocks of nothing but empty paragraphs share their first unit with the next block; the last
    // of them is taken, in line with the last paragraph that starts by the unit.
    const qint64 block = last_index_where(qint64(blocks.size()), [&](qint64 index) { return blocks[size_t(index)].first_unit <= unit; });
    const Block &summary = blocks[size_t(block)];
    return summary.first_paragraph + detail(block).text.paragraph_at_unit(unit - summary.first_unit);
}
