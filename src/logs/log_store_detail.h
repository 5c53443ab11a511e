#pragma once

// What the LogStore keeps of a block that is in memory; for its own sources
// only.

#include "logs/log_store.h"

#include <utility>
#include <vector>

// A block's paragraphs, whose first and last may go on in the blocks around:
// it wraps them through the log store, which reads them across blocks.
class LogStore::PieceStore : public ParagraphStore
{
public:
    PieceStore(const LogStore &owner, qint64 block, qint64 page_bytes)
        : ParagraphStore(owner.unit_size, owner.wrap, owner.estimate, page_bytes), owner(owner), block(block)
    {
    }

protected:
    bool wrap_paragraph(qint64 index, qint64 from, qint64 until, std::vector<qint64> &line_starts,
                        std::vector<TallLine> &tall_lines) override
    {
        return owner.wrap_piece(block, index, from, until, line_starts, tall_lines);
    }

private:
    const LogStore &owner;
    const qint64 block;
};

struct LogStore::Detail
{
    Detail(const LogStore &owner, qint64 block, qint64 page_bytes) : store(owner, block, page_bytes) {}
    PieceStore store;
    // Read back for a block before the wrap cursor, not wrapped yet: a
    // search reads every block but needs none of their lines.
    bool wraps_pending = false;
    // Where the wrapper's layout that went on past the block's last
    // paragraph began, once wrapped to there.
    qint64 last_window_start = 0;
    // Where each chunk's units begin in the block, in order.
    std::vector<std::pair<qint64, qint64>> chunk_starts;
};
