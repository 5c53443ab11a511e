#pragma once

// What the LineIndex keeps of a block whose lines it has; for its own
// sources only.

#include "logs/line_index.h"

// A block's wraps, whose first and last paragraphs may go on in the blocks
// around: it wraps them through the index, which reads them across blocks.
class LineIndex::PieceWraps : public ParagraphWraps
{
public:
    PieceWraps(const LineIndex &owner, qint64 block, const ParagraphText &text)
        : ParagraphWraps(text, owner.wrap, owner.estimate), owner(owner), block(block)
    {
    }

protected:
    bool wrap_paragraph(qint64 index, qint64 from, qint64 until, std::vector<qint64> &line_starts,
                        std::vector<TallLine> &tall_lines) override
    {
        return owner.wrap_piece(block, index, from, until, line_starts, tall_lines);
    }

private:
    const LineIndex &owner;
    const qint64 block;
};

struct LineIndex::Wraps
{
    Wraps(const LineIndex &owner, qint64 block, const ParagraphText &text) : wraps(owner, block, text) {}
    PieceWraps wraps;
    // Made for a block before the wrap cursor, not wrapped yet.
    bool pending = false;
    // Where the wrapper's layout that went on past the block's last
    // paragraph began, once wrapped to there.
    qint64 last_window_start = 0;
};
