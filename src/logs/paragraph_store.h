/*
 * Keeps the units of paragraphs and the lines they wrap into in step: questions about units go to
 * the text, those about lines to the wraps, and an added paragraph or added units reach both, the
 * text first. To wrap a paragraph, the wraps call back through StoreWraps into the store's virtual
 * wrap_paragraph(), which a derived store can override. The wraps therefore depend on the store's
 * address, and a move has to rebind them.
 */
#pragma once

#include "logs/last_index_where.h"
#include "logs/paragraph_lines.h"
#include "logs/paragraph_text.h"
#include "logs/paragraph_wraps.h"

#include <QDeadlineTimer>
#include <QtGlobal>

#include <functional>
#include <vector>

// A run of paragraphs held in memory together with the lines each one wraps
// into: a ParagraphText and its ParagraphWraps, appended to as one.
class ParagraphStore : public ParagraphLines
{
public:
    using TallLine = ParagraphWraps::TallLine;
    using Wrapper = ParagraphWraps::Wrapper;
    using Estimate = ParagraphWraps::Estimate;
    using LineBefore = ParagraphWraps::LineBefore;
    static constexpr qint64 raise_reach = ParagraphWraps::raise_reach;
    static constexpr qint64 settle_units = ParagraphWraps::settle_units;

    // Pages hold `page_bytes` or one paragraph, whichever is more.
    ParagraphStore(int unit_size, Wrapper wrap, Estimate estimate, qint64 page_bytes = qint64(1) << 20);
    // Virtual here because the destructor of ParagraphLines is protected and not virtual: a
    // derived store can be deleted through a ParagraphStore pointer, but not through a
    // ParagraphLines one.
    virtual ~ParagraphStore() = default;
    ParagraphStore(ParagraphStore &&other) noexcept;
    // The const members could not be assigned anyway; a store is moved only by constructing a new
    // one.
    ParagraphStore &operator=(ParagraphStore &&) = delete;

    qint64 count() const final { return text.count(); }
    // A paragraph's units lie in one piece, length(index) of them at the store's unit size, which
    // lets wrap_paragraph() hand them over as ContiguousUnits.
    const char *units(qint64 index) const { return text.units(index); }
    qint64 length(qint64 index) const final { return text.length(index); }
    qint64 start(qint64 index) const final { return text.start(index); }
    qint64 total_units() const final { return text.total_units(); }

    qint64 first_line(qint64 index) const final { return wraps.first_line(index); }
    qint64 total_lines() const final { return wraps.total_lines(); }
    qint64 line_count(qint64 index) const final { return wraps.line_count(index); }
    qint64 line_start(qint64 index, qint64 line) const final { return wraps.line_start(index, line); }
    qint64 extra_pixels_before(qint64 line) const final { return wraps.extra_pixels_before(line); }
    int extra_pixels_of(qint64 line) const final { return wraps.extra_pixels_of(line); }
    qint64 line_of_offset(qint64 index, qint64 offset) const final { return wraps.line_of_offset(index, offset); }
    qint64 paragraph_at_line(qint64 line) const final { return wraps.paragraph_at_line(line); }
    qint64 paragraph_at_unit(qint64 unit) const final { return text.paragraph_at_unit(unit); }
    bool wrapped() const final { return wraps.wrapped(); }


    void add_paragraph()
    {
        text.add_paragraph();
        wraps.paragraph_added();
    }
    // Adds units to the last paragraph; see ParagraphWraps::extended().
    void extend_last(const void *data, qint64 count, bool wrap_now, bool may_raise_lines = false)
    {
        // The text grows first, since wrapping reads the new units from it through
        // wrap_paragraph(). Both calls take the same count, in units and not bytes.
        text.extend_last(data, count);
        wraps.extended(count, wrap_now, may_raise_lines);
    }
    void forget_last_line_height() { wraps.forget_last_line_height(); }
    void set_first_line_start(qint64 start) { wraps.set_first_line_start(start); }
    void set_first_window_start(qint64 start) { wraps.set_first_window_start(start); }
    void set_lines_before(std::vector<LineBefore> lines) { wraps.set_lines_before(std::move(lines)); }
    void forget_wraps() { wraps.forget_wraps(); }
    bool wrap_more(QDeadlineTimer deadline) { return wraps.wrap_more(deadline); }
    void clear()
    {
        text.clear();
        wraps.clear();
    }

protected:
    // Wraps paragraph `index` as the wrapper does; a store whose paragraphs
    // go on beyond it reads them further.
    virtual bool wrap_paragraph(qint64 index, qint64 from, qint64 until, std::vector<qint64> &line_starts,
                                std::vector<TallLine> &tall_lines);
    // Declared before `wraps`, so the constructor copies its parameter here before moving it on to
    // them.
    const Wrapper wrap;

private:
    // The wraps ask the store how to wrap, so that a store that reads its
    // paragraphs further can.
    class StoreWraps : public ParagraphWraps
    {
    public:
        StoreWraps(ParagraphStore &owner, Wrapper wrap, Estimate estimate)
            : ParagraphWraps(owner.text, std::move(wrap), std::move(estimate)), owner(&owner)
        {
        }
        void rebind_owner(ParagraphStore &moved)
        {
            // Both links change together: the owner that is asked to wrap, and the text the base
            // class works on.
            owner = &moved;
            rebind(moved.text);
        }

    protected:
        bool wrap_paragraph(qint64 index, qint64 from, qint64 until, std::vector<qint64> &line_starts,
                            std::vector<TallLine> &tall_lines) override
        {
            return owner->wrap_paragraph(index, from, until, line_starts, tall_lines);
        }

    private:
        // A pointer and not a reference, so that rebind_owner() can aim it at another store.
        ParagraphStore *owner;
    };

    const int unit_size;
    // Has to stay above `wraps`, which is constructed with a reference to it and destroyed before
    // it.
    ParagraphText text;
    StoreWraps wraps;
};
