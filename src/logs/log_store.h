#pragma once

#include "journal/chunk_source.h"
#include "logs/paragraph_store.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QtGlobal>

#include <functional>
#include <limits>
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
    virtual void extend_last(const void *data, qint64 count, bool wrap_now, bool may_raise_lines) = 0;
    // Whether the last paragraph has nothing yet (a paragraph that goes on
    // from the block before has).
    virtual bool last_is_empty() const = 0;
};

// A log's paragraphs in blocks of a few thousand paragraphs (or some tens of
// kilobytes), read as ParagraphLines as one block's ParagraphStore is.
//
// A block closes at a paragraph break once it is full, or, inside a
// paragraph that has filled it (or that alone has reached the piece size),
// at the start of the next chunk: the next block then begins with the rest of that
// paragraph (it "continues"). So a paragraph of any length (a device that
// never sends a line break) lies in pieces of bounded size, each in a block
// of its own, and its units are read a run at a time. A line keeps its place in the block where it starts and
// its height where it ends, so a line that runs over a split is wrapped as
// one, with the units on both sides.
//
// Of each block only a summary stays in memory: where in the journal it
// starts, its first paragraph, unit and line, its line count and the extra
// pixels of its tall lines. The block's paragraphs and line starts (its
// detail, a ParagraphStore) are rebuilt from the journal when something
// reads them, and a few recently read ones are cached. So a session of
// gigabytes costs some bytes per block in memory, not per line.
//
// The last block (which grows) and the block the wrap cursor is in stay in
// memory. Without a journal to read back from, every block does.
//
// Lines: blocks before the wrap cursor's block are wrapped exactly; the
// cursor's block is partly wrapped, as its ParagraphStore keeps it; blocks
// after it are estimated from their paragraph and unit counts alone, shared
// out over their paragraphs by length, so the estimate never needs to read
// the block and does not change when it is read.
//
// Pointers handed out (contiguous_units()) stay valid until trim(), which
// the owner calls between tasks of the event loop.
class LogStore : public ParagraphSink, public ParagraphLines
{
public:
    using ChunkVisitor = std::function<bool(const ChunkRecord &record)>;
    // Visits records first .. end - 1 in order until the visitor says stop.
    using ChunkReader = std::function<void(qint64 first, qint64 end, const ChunkVisitor &visit)>;
    // How the log turns one journal record into paragraphs again, from the
    // state its rule had before the record (as begin_chunk() was given it),
    // which it leaves as the rule had it after.
    using Feeder = std::function<void(const ChunkRecord &record, ParagraphSink &sink, QByteArray &rule_state)>;

    LogStore(int unit_size, ParagraphStore::Wrapper wrap, ParagraphStore::Estimate estimate, Feeder feed);
    ~LogStore() override;

    // Blocks begun from now on can be read back through `reader` and need
    // not stay in memory.
    void set_reader(ChunkReader reader);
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

    qint64 count() const final;
    // The journal chunk the first paragraph comes from, -1 if none yet.
    qint64 first_chunk() const { return blocks.front().first_chunk; }
    // Units from .. to of the paragraph where they lie in one piece of it,
    // else null; copy_units() copies them from any number of pieces.
    const char *contiguous_units(qint64 index, qint64 from, qint64 to) const;
    void copy_units(qint64 index, qint64 from, qint64 to, char *destination) const;
    // Hands the units from .. to to `visit` a run at a time, until it says stop.
    void visit_units(qint64 index, qint64 from, qint64 to, const std::function<bool(const char *units, qint64 count)> &visit) const;
    qint64 length(qint64 index) const final;
    qint64 start(qint64 index) const final;
    qint64 total_units() const final;

    qint64 first_line(qint64 index) const final;
    qint64 total_lines() const final;
    qint64 line_count(qint64 index) const final;
    qint64 line_start(qint64 index, qint64 line) const final;
    qint64 extra_pixels_before(qint64 line) const final;
    int extra_pixels_of(qint64 line) const final;
    qint64 line_of_offset(qint64 index, qint64 offset) const final;
    qint64 paragraph_at_line(qint64 line) const final;
    qint64 paragraph_at_unit(qint64 unit) const final;
    bool wrapped() const final;

    // The last paragraph for which the test holds (0 if none); the test
    // must hold for a first run of paragraphs and fail after it. Blocks are
    // tried by their first paragraphs first, which needs no block read.
    template <typename Test>
    qint64 last_paragraph_where(Test holds) const
    {
        const qint64 block = ParagraphStore::last_where(qint64(blocks.size()), [&](qint64 index) {
            return holds(blocks[size_t(index)].first_paragraph);
        });
        const qint64 first = blocks[size_t(block)].first_paragraph;
        return first + ParagraphStore::last_where(block_paragraphs(block), [&](qint64 index) { return holds(first + index); });
    }

    // Blocks, for a search that walks the log a block at a time.
    qint64 block_count() const { return qint64(blocks.size()); }
    qint64 block_first_paragraph(qint64 block) const { return blocks[size_t(block)].first_paragraph; }
    qint64 block_paragraphs(qint64 block) const;

    void forget_wraps();
    bool wrap_more(QDeadlineTimer deadline);
    void clear();

private:
    struct Detail;
    class PieceStore;
    struct Block
    {
        // The block's first paragraph begins after the `skip_breaks`-th
        // paragraph break of journal chunk `first_chunk` (0: at its start).
        qint64 first_chunk = -1;
        qint64 skip_breaks = 0;
        qint64 first_paragraph = 0;
        qint64 first_unit = 0;
        // Exact up to the cursor's block; after it, a running sum of
        // estimates that `estimate_shift` turns into line numbers.
        qint64 first_line = 0;
        // Exact for blocks before the cursor's.
        qint64 lines = 1;
        qint64 extra_before = 0;
        qint64 extra = 0;
        // Up to the cursor's block, where the first piece continues: the
        // units before the block at which the line that runs into it starts.
        qint64 lead = 0;
        // And where the layout that went on past the block before began.
        qint64 window_lead = 0;
        bool backed = false;
        // The first piece goes on from the last paragraph of the block
        // before. Its first line is counted there: the detail's line 0 is
        // the block's line -1.
        bool continues = false;
        // What the rule carried into `first_chunk`, and whether the last
        // paragraph had nothing in it when that chunk began.
        QByteArray rule_state;
        bool starts_in_empty = true;
    };
    // Where a piece of a paragraph is: block, paragraph within the block's
    // detail, and units of the paragraph before it.
    struct Piece
    {
        qint64 block;
        qint64 local;
        qint64 offset;
    };
    enum class Lines { exact, cursor, estimated };
    // Past every line there is.
    static constexpr qint64 max_line = std::numeric_limits<qint64>::max() / 4;

    // A new block with its first paragraph, or first piece of one.
    void start_block(qint64 first_chunk, qint64 skip_breaks, bool continues);
    Lines lines_kind(qint64 block) const;
    qint64 continued(qint64 block) const { return blocks[size_t(block)].continues ? 1 : 0; }
    // The block where the paragraph starts, the last block it reaches, and
    // whether those are one.
    qint64 block_of_paragraph(qint64 index) const;
    qint64 last_block_of_paragraph(qint64 index) const;
    bool in_one_block(qint64 index, qint64 block) const;
    // The piece of the paragraph that holds the unit at `offset` (the last
    // piece for its end).
    Piece piece_at(qint64 index, qint64 offset) const;
    // The paragraph goes on where it is wrapped from: reads it across pieces.
    bool wrap_piece(qint64 block, qint64 local, qint64 from, qint64 until, std::vector<qint64> &line_starts,
                    std::vector<ParagraphStore::TallLine> &tall_lines) const;
    // Units before the end of a wrapped block at which its last line starts.
    qint64 lead_after(qint64 block) const;
    // Units before that end at which the next block's first layout starts.
    qint64 window_lead_after(qint64 block, qint64 lead) const;
    // The wrap cursor comes to a block: what it needs of the block before.
    void enter_block(qint64 block) const;
    // Line numbers, in the block's detail, of its paragraphs and their lines.
    qint64 piece_first_line(qint64 block, qint64 local) const;
    qint64 piece_lines(qint64 block, qint64 local) const;
    qint64 piece_line_start(qint64 block, qint64 local, qint64 line) const;
    qint64 piece_line_of_offset(qint64 block, qint64 local, qint64 offset) const;
    // The log's line number of line 0 of the block's detail.
    qint64 block_base_line(qint64 block) const { return block_first_line(block) - continued(block); }
    // Lines of the detail of a block after the cursor's, all estimated.
    qint64 estimated_store_lines(qint64 block) const;
    qint64 block_units(qint64 block) const;
    qint64 block_first_line(qint64 block) const;
    qint64 block_lines(qint64 block) const;
    qint64 block_extra_before(qint64 block) const;
    // Extra lines an estimated block's paragraphs share out over one each.
    qint64 estimated_extra(qint64 paragraphs, qint64 units) const;
    qint64 estimated_first_line(qint64 block, qint64 local) const;
    qint64 block_of_line(qint64 line) const;
    void update_estimate_shift();
    // The block's detail, rebuilt from the journal if not at hand.
    Detail &detail(qint64 block) const;
    // The same with its lines wrapped, for a block before the cursor's.
    Detail &wrapped_detail(qint64 block) const;
    std::unique_ptr<Detail> rebuild(qint64 block) const;
    std::unique_ptr<Detail> new_detail(qint64 block, qint64 reserve_units) const;
    bool pinned(qint64 block) const;
    void note_cached(qint64 block) const;

    const int unit_size;
    const ParagraphStore::Wrapper wrap;
    const ParagraphStore::Estimate estimate;
    const Feeder feed;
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
    // Blocks whose detail could be dropped, with when each was last read.
    mutable std::vector<std::pair<qint64, quint64>> cached;
    mutable quint64 reads = 0;
    mutable qint64 last_read = -1;
    mutable qint64 paragraph_block_hint = 0;
    qint64 cursor = 0;
    qint64 estimate_shift = 0;
    qint64 current_chunk = -1;
    QByteArray current_rule_state;
    bool current_chunk_starts_empty = true;
    qint64 breaks_in_chunk = 0;
};
