/*
 * Builds and moves the store, and wraps a paragraph from its units in memory when the store's
 * wraps call back for it.
 */
#include "logs/paragraph_store.h"

ParagraphStore::ParagraphStore(int unit_size, Wrapper wrap, Estimate estimate, qint64 page_bytes)
    : wrap(wrap), unit_size(unit_size), text(unit_size, page_bytes), wraps(*this, std::move(wrap), std::move(estimate))
{
}

ParagraphStore::ParagraphStore(ParagraphStore &&other) noexcept
    : ParagraphLines(), wrap(other.wrap), unit_size(other.unit_size), text(std::move(other.text)), wraps(std::move(other.wraps))
{
    // The moved wraps still hold the address of `other` and would ask it to wrap.
    wraps.rebind_owner(*this);
}

bool ParagraphStore::wrap_paragraph(qint64 index, qint64 from, qint64 until, std::vector<qint64> &line_starts,
                                    std::vector<TallLine> &tall_lines)
{
    return wrap(ContiguousUnits(units(index), length(index), unit_size), from, until, line_starts, tall_lines);
}
