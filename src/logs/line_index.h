#pragma once

// The lines of a log: where its paragraphs wrap at the view's width, how
// tall each line is, and which paragraph and unit a line holds. The
// LogStore holds the text and knows nothing of this; the index reads the
// store and is rebuilt from it when the width or the font changes, as a
// text editor's layout cache is.
//
// The index keeps, for each of the store's blocks, a summary (first line,
// line count, extra pixels of its tall lines) and, for blocks whose lines
// someone has asked for, their ParagraphWraps: line starts and heights of
// each paragraph. Wraps go when the store drops the block's text and are
// wrapped again from the text when asked for.
//
// Lines: blocks before the wrap cursor's block are wrapped exactly; the
// cursor's block is partly wrapped, as its wraps keep it; blocks after it
// are estimated from their paragraph and unit counts alone, shared out over
// their paragraphs by length, so the estimate never needs to read the block
// and does not change when it is read.
//
// A paragraph in pieces across blocks (a device that never sends a line
// break) is wrapped as one paragraph: the wraps of each block lay out its
// pieces through the store, which hands the units on both sides of the
// block a run at a time, so a line may begin in one block and end in the
// next. Such a line keeps its place (its start) in the block where it
// starts and its height where it ends. A block whose first piece goes on
// from the block before keeps, in its summary, where in that block the
// line that runs into it starts (`lead`) and where the layout that went on
// past it began (`window_lead`); the first piece's first line is counted in
// the block before, so the wraps' line 0 is the block's line -1.
//
// Appending goes through the index (a ParagraphSink): it hands the text to
// the store and then wraps the new units of the last block, if the wrap
// cursor is there.

#include "logs/log_store.h"
#include "logs/paragraph_lines.h"
#include "logs/paragraph_wraps.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QtGlobal>

#include <limits>
#include <memory>
#include <vector>

class LineIndex : public ParagraphSink, public ParagraphLines
{
public:
    using Wrapper = ParagraphWraps::Wrapper;
    using Estimate = ParagraphWraps::Estimate;

    LineIndex(LogStore &store, Wrapper wrap, Estimate estimate);
    ~LineIndex() override;

    // Appending: to the store, then to the lines.
    void begin_chunk(qint64 number, const QByteArray &rule_state);
    void add_paragraph() override;
    void extend_last(const void *data, qint64 count, bool wrap_now, bool may_raise_lines) override;
    bool last_is_empty() const override { return store.last_is_empty(); }

    qint64 count() const final { return store.count(); }
    qint64 length(qint64 index) const final { return store.length(index); }
    qint64 start(qint64 index) const final { return store.start(index); }
    qint64 total_units() const final { return store.total_units(); }
    qint64 paragraph_at_unit(qint64 unit) const final { return store.paragraph_at_unit(unit); }

    qint64 first_line(qint64 index) const final;
    qint64 total_lines() const final;
    qint64 line_count(qint64 index) const final;
    qint64 line_start(qint64 index, qint64 line) const final;
    qint64 extra_pixels_before(qint64 line) const final;
    int extra_pixels_of(qint64 line) const final;
    qint64 line_of_offset(qint64 index, qint64 offset) const final;
    qint64 paragraph_at_line(qint64 line) const final;
    bool wrapped() const final;

    // Every line becomes an estimate again, as after a change of width.
    void forget_wraps();
    // Wraps on from the cursor until everything is wrapped (true) or the
    // deadline has passed (false).
    bool wrap_more(QDeadlineTimer deadline);
    // The store was cleared: so are the lines.
    void clear();
    // Drops the store's cached blocks beyond its cache, and their wraps.
    void trim() const;

private:
    class PieceWraps;
    struct Wraps;
    struct BlockLines
    {
        // Exact up to the cursor's block; after it, a running sum of
        // estimates that `estimate_shift` turns into line numbers.
        qint64 first_line = 0;
        // Exact for blocks before the cursor's.
        qint64 lines = 1;
        qint64 extra_before = 0;
        qint64 extra = 0;
        // Up to the cursor's block, where the first piece continues: the
        // units before the block at which the line that runs into it starts,
        // and at which the layout that went on past the block before began.
        qint64 lead = 0;
        qint64 window_lead = 0;
    };
    enum class Lines { exact, cursor, estimated };
    // Past every line there is.
    static constexpr qint64 max_line = std::numeric_limits<qint64>::max() / 4;

    qint64 block_count() const { return qint64(blocks.size()); }
    qint64 continued(qint64 block) const { return store.block_continues(block) ? 1 : 0; }
    // The block's text; the last one's without a look at the store's cache.
    const ParagraphText &text_of(qint64 block) const
    {
        return block + 1 == store.block_count() ? store.last_block_text() : store.block_text(block);
    }
    // The store began a block: the one before is closed.
    void block_started();
    Lines lines_kind(qint64 block) const;
    // The block's wraps, made from its text if there are none; and the same
    // wrapped to the end, for a block before the cursor's.
    ParagraphWraps &wraps_of(qint64 block) const;
    ParagraphWraps &wrapped_wraps(qint64 block) const;
    // The paragraph goes on where it is wrapped from: reads it across pieces.
    bool wrap_piece(qint64 block, qint64 local, qint64 from, qint64 until, std::vector<qint64> &line_starts,
                    std::vector<ParagraphWraps::TallLine> &tall_lines) const;
    // Units before the end of a wrapped block at which its last line starts.
    qint64 lead_after(qint64 block) const;
    // Units before that end at which the next block's first layout starts.
    qint64 window_lead_after(qint64 block, qint64 lead) const;
    // The wrap cursor comes to a block: what it needs of the block before.
    void enter_block(qint64 block) const;
    // Line numbers, in the block's wraps, of its paragraphs and their lines.
    qint64 piece_first_line(qint64 block, qint64 local) const;
    qint64 piece_lines(qint64 block, qint64 local) const;
    qint64 piece_line_start(qint64 block, qint64 local, qint64 line) const;
    qint64 piece_line_of_offset(qint64 block, qint64 local, qint64 offset) const;
    // The log's line number of line 0 of the block's wraps.
    qint64 block_base_line(qint64 block) const { return block_first_line(block) - continued(block); }
    // Lines of the wraps of a block after the cursor's, all estimated.
    qint64 estimated_store_lines(qint64 block) const;
    qint64 block_first_line(qint64 block) const;
    qint64 block_lines(qint64 block) const;
    qint64 block_extra_before(qint64 block) const;
    // Extra lines an estimated block's paragraphs share out over one each.
    qint64 estimated_extra(qint64 paragraphs, qint64 units) const;
    qint64 estimated_first_line(qint64 block, qint64 local) const;
    qint64 block_of_line(qint64 line) const;
    void update_estimate_shift();

    LogStore &store;
    const Wrapper wrap;
    const Estimate estimate;
    std::vector<BlockLines> blocks;
    mutable std::vector<std::unique_ptr<Wraps>> wraps;
    qint64 cursor = 0;
    qint64 estimate_shift = 0;
};
