#pragma once

#include "journal/chunk_source.h"
#include "logs/last_index_where.h"
#include "logs/paragraph_text.h"

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Where a log's paragraphs go as data arrives: the live log appends to it,
// and a block read back from the journal is rebuilt through one too.
class ParagraphSink
{
public:
    virtual ~ParagraphSink() = default;
    virtual void add_paragraph() = 0;
    // `wrap_now` and `may_raise_lines` are for whoever wraps what is added
    // (see ParagraphWraps::extended()); text alone ignores them.
    virtual void extend_last(const void *data, qint64 count, bool wrap_now, bool may_raise_lines) = 0;
    // Whether the last paragraph has nothing yet (a paragraph that goes on
    // from the block before has).
    virtual bool last_is_empty() const = 0;
};

// A log's paragraphs, text only, in blocks of a few thousand paragraphs (or
// some tens of kilobytes). Nothing here knows of lines: the LineIndex wraps
// what this holds.
//
// A block closes at a paragraph break once it is full, or, inside a
// paragraph that has filled it (or that alone has reached the piece size),
// at the start of the next chunk: the next block then begins with the rest
// of that paragraph. So a paragraph of any length (a device that never sends
// a line break) lies in pieces of bounded size, each in a block of its own,
// and its units are read a run at a time.
//
// Of each block only a summary stays in memory: where in the journal it
// starts, its first paragraph and unit. The block's text (a ParagraphText)
// is rebuilt from the journal when something reads it, and a few recently
// read ones are cached. So a session of gigabytes costs some bytes per block
// in memory, not per paragraph. The last block (which grows) stays in
// memory; without a journal to read back from, every block does.
//
// Pointers handed out (contiguous_units(), block_text()) stay valid until
// trim(), which the owner calls between tasks of the event loop.
class LogStore : public ParagraphSink
{
public:
    using ChunkVisitor = std::function<bool(const ChunkRecord &record)>;
    // Visits records first .. end - 1 in order until the visitor says stop.
    using ChunkReader = std::function<void(qint64 first, qint64 end, const ChunkVisitor &visit)>;
    // How the log turns one journal record into paragraphs again, from the
    // state its rule had before the record (as begin_chunk() was given it),
    // which it leaves as the rule had it after.
    using Feeder = std::function<void(const ChunkRecord &record, ParagraphSink &sink, QByteArray &rule_state)>;

    explicit LogStore(int unit_size);
    ~LogStore() override;

    // Blocks begun from now on can be read back through `reader`, turned
    // into paragraphs by `feed`, and need not stay in memory.
    void set_reader(ChunkReader reader, Feeder feed);
    // Smaller blocks and cache let a test cross many blocks with little data.
    void set_limits(qint64 block_units, qint64 block_paragraphs, int cached_blocks);
    // Blocks of more units, where lines cost little to wrap: fewer blocks
    // to keep a summary of.
    void set_block_units(qint64 units) { block_unit_limit = std::max<qint64>(1, units); }
    // Called when reads have filled the cache past its size: time for trim().
    void set_cache_grown_handler(std::function<void()> handler) { cache_grown = std::move(handler); }
    // Drops cached blocks beyond the cache's size, least recently read first.
    void trim() const;

    // What follows comes from journal chunk `number`; `rule_state` is what
    // the log's rule carries into it from the chunks before (empty: nothing),
    // kept for a block that starts within it.
    void begin_chunk(qint64 number, const QByteArray &rule_state = QByteArray());
    void add_paragraph() override;
    void extend_last(const void *data, qint64 count, bool wrap_now, bool may_raise_lines) override;
    bool last_is_empty() const override;
    // The journal chunk that the unit at `offset` of the paragraph came
    // from, -1 if unknown.
    qint64 chunk_of(qint64 index, qint64 offset) const;

    qint64 count() const;
    // The journal chunk the first paragraph comes from, -1 if none yet.
    qint64 first_chunk() const { return blocks.front().first_chunk; }
    // Units from .. to of the paragraph where they lie in one piece of it,
    // else null; copy_units() copies them from any number of pieces.
    const char *contiguous_units(qint64 index, qint64 from, qint64 to) const;
    void copy_units(qint64 index, qint64 from, qint64 to, char *destination) const;
    // Hands the units from .. to to `visit` a run at a time, until it says stop.
    void visit_units(qint64 index, qint64 from, qint64 to, const std::function<bool(const char *units, qint64 count)> &visit) const;
    qint64 length(qint64 index) const;
    // Units held by all earlier paragraphs.
    qint64 start(qint64 index) const;
    qint64 total_units() const;
    // Last paragraph starting at or before the unit.
    qint64 paragraph_at_unit(qint64 unit) const;

    // The last paragraph for which the test holds (0 if none); the test
    // must hold for a first run of paragraphs and fail after it. Blocks are
    // tried by their first paragraphs first, which needs no block read.
    template <typename Test>
    qint64 last_paragraph_where(Test holds) const
    {
        const qint64 block = last_index_where(qint64(blocks.size()), [&](qint64 index) {
            return holds(blocks[size_t(index)].first_paragraph);
        });
        const qint64 first = blocks[size_t(block)].first_paragraph;
        return first + last_index_where(block_paragraphs(block), [&](qint64 index) { return holds(first + index); });
    }

    // Blocks, for a search or a line index that walks the log a block at a
    // time. A block's first paragraph may be the rest of the last one of the
    // block before: then `block_first_offset` is how many of its units lie
    // in the blocks before (0: it starts in this block).
    qint64 block_count() const { return qint64(blocks.size()); }
    qint64 block_first_paragraph(qint64 block) const { return blocks[size_t(block)].first_paragraph; }
    qint64 block_first_unit(qint64 block) const { return blocks[size_t(block)].first_unit; }
    qint64 block_first_offset(qint64 block) const { return blocks[size_t(block)].first_offset; }
    bool block_continues(qint64 block) const { return blocks[size_t(block)].first_offset > 0; }
    qint64 block_paragraphs(qint64 block) const;
    qint64 block_units(qint64 block) const;
    // The block's paragraphs (pieces of paragraphs at its ends), rebuilt from
    // the journal if not at hand; and whether they are at hand.
    const ParagraphText &block_text(qint64 block) const;
    // The same for the last block, which is always at hand.
    const ParagraphText &last_block_text() const;
    bool holds_text(qint64 block) const { return bool(details[size_t(block)]); }
    // The block where the paragraph starts, the last block it reaches, and
    // whether those are one.
    qint64 block_of_paragraph(qint64 index) const;
    qint64 last_block_of_paragraph(qint64 index) const;
    bool in_one_block(qint64 index, qint64 block) const;

    void clear();


private:
    struct Detail;
    struct Block
    {
        // The block's first paragraph begins after the `skip_breaks`-th
        // paragraph break of journal chunk `first_chunk` (0: at its start).
        qint64 first_chunk = -1;
        qint64 skip_breaks = 0;
        qint64 first_paragraph = 0;
        qint64 first_unit = 0;
        // Units of the first paragraph in the blocks before (see above).
        qint64 first_offset = 0;
        // What the rule carried into `first_chunk`, and whether the last
        // paragraph had nothing in it when that chunk began.
        QByteArray rule_state;
        bool starts_in_empty = true;
        // Begun with a journal to read it back from: its text may be dropped.
        bool readable = false;
    };
    // Where a piece of a paragraph is: block, paragraph within the block's
    // text, and units of the paragraph before it.
    struct Piece
    {
        qint64 block;
        qint64 local;
        qint64 offset;
    };

    // A new block with its first paragraph, or the rest of the last one.
    void start_block(qint64 first_chunk, qint64 skip_breaks, bool continues);
    qint64 continued(qint64 block) const { return block_continues(block) ? 1 : 0; }
    // The piece of the paragraph that holds the unit at `offset` (the last
    // piece for its end).
    Piece piece_at(qint64 index, qint64 offset) const;
    // The block's text, rebuilt from the journal if not at hand.
    Detail &detail(qint64 block) const;
    std::unique_ptr<Detail> rebuild(qint64 block) const;
    std::unique_ptr<Detail> new_detail(qint64 reserve_units) const;
    bool pinned(qint64 block) const;
    void note_cached(qint64 block) const;

    const int unit_size;
    Feeder feed;
    ChunkReader reader;
    std::function<void()> cache_grown;
    // A block read back from the journal is wrapped whole when a line of it
    // is shown: 8 K units of text in many scripts wrap in about 10 ms.
    qint64 block_unit_limit = 8 * 1024;
    qint64 piece_unit_limit = 8 * 1024;
    qint64 block_paragraph_limit = 4096;
    int cache_limit = 24;

    std::vector<Block> blocks;
    mutable std::vector<std::unique_ptr<Detail>> details;
    // Blocks whose text could be dropped, with when each was last read.
    mutable std::vector<std::pair<qint64, quint64>> cached;
    mutable quint64 reads = 0;
    mutable qint64 last_read = -1;
    mutable qint64 paragraph_block_hint = 0;
    qint64 current_chunk = -1;
    QByteArray current_rule_state;
    bool current_chunk_starts_empty = true;
    qint64 breaks_in_chunk = 0;
};
