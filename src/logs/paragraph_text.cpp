/*
 * Keeps appended units in heap pages and finds them again by paragraph index or by running unit
 * number. A paragraph's record stores only its page and its offset there; lengths and overall
 * positions are worked out from the next record, the page size and page_starts. add_paragraph()
 * opens an empty paragraph at the end of the last page, and extend_last() then fills it, growing
 * the page or moving the paragraph when space runs out. Only the last paragraph can grow.
 */
#include "logs/paragraph_text.h"

#include <algorithm>
#include <cstring>
#include <new>

ParagraphText::ParagraphText(int unit_size, qint64 page_bytes) : unit_bytes(unit_size), page_bytes(page_bytes) {}

const char *ParagraphText::units(qint64 index) const
{
    const Paragraph &paragraph = paragraphs[size_t(index)];
    return pages[paragraph.page].data.get() + qint64(paragraph.offset) * unit_bytes;
}

qint64 ParagraphText::length(qint64 index) const
{
    const Paragraph &paragraph = paragraphs[size_t(index)];
    // A paragraph ends where the next one on its page starts, or else at the page's end: with
    // offsets 0 and 5 on a page of 12 units the lengths are 5 and 7.
    const bool next_on_same_page = index + 1 < count() && paragraphs[size_t(index + 1)].page == paragraph.page;
    const qint64 end = next_on_same_page ? paragraphs[size_t(index + 1)].offset : page_units(paragraph.page);
    return end - paragraph.offset;
}

qint64 ParagraphText::start(qint64 index) const
{
    const Paragraph &paragraph = paragraphs[size_t(index)];
    return page_starts[paragraph.page] + paragraph.offset;
}

qint64 ParagraphText::total_units() const
{
    return pages.empty() ? 0 : page_starts.back() + page_units(pages.size() - 1);
}

qint64 ParagraphText::paragraph_at_unit(qint64 unit) const
{
    qint64 low = 0;
    qint64 high = count() - 1;
    // Rounding the middle up lets `low = middle` advance when two are left: low 3 and high 4 try
    // 4. Of paragraphs sharing a start the last is found; with no paragraphs the result is 0.
    while (low < high) {
        const qint64 middle = (low + high + 1) / 2;
        if (start(middle) <= unit)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

void ParagraphText::start_page(qint64 bytes)
{
    Page page;
    page.capacity = std::max(page_bytes, bytes);
    page.data.reset(static_cast<char *>(std::malloc(size_t(page.capacity))));
    if (!page.data)
        throw std::bad_alloc();
    // Pushed before the page, while total_units() still counts the earlier pages alone.
    page_starts.push_back(total_units());
    pages.push_back(std::move(page));
}

// Only for a page that holds the last paragraph alone: nothing else points
// into it, and a large block grows by remapping, without a copy.
void ParagraphText::grow_last_page(qint64 bytes)
{
    Page &page = pages.back();
    const qint64 capacity = std::max(2 * page.capacity, page.size + bytes);
    char *grown = static_cast<char *>(std::realloc(page.data.get(), size_t(capacity)));
    if (!grown)
        throw std::bad_alloc();
    (void)page.data.release();
    // realloc has already disposed of the old block, so the pointer is released first; a plain
    // reset would free it twice.
    page.data.reset(grown);
    page.capacity = capacity;
}

void ParagraphText::add_paragraph()
{
    if (pages.empty())
        start_page(page_bytes);
    Paragraph paragraph;
    paragraph.page = quint32(pages.size() - 1);
    paragraph.offset = quint32(page_units(pages.size() - 1));
    paragraphs.push_back(paragraph);
}

void ParagraphText::extend_last(const void *data, qint64 count)
{
    if (count <= 0)
        return;
    const qint64 index = this->count() - 1;
    Paragraph &last = paragraphs.back();
    const qint64 bytes = count * unit_bytes;
    if (pages.back().size + bytes > pages.back().capacity) {
        if (last.offset == 0) {
            grow_last_page(bytes);
        } else {
            // The paragraph moves to a page of its own; what it held so far
            // is copied once, the page it leaves keeps the ones before it.
            const qint64 kept = length(index) * unit_bytes;
            Page &old_page = pages.back();
            const char *old_units = old_page.data.get() + qint64(last.offset) * unit_bytes;
            // Adding a page may move the Page objects, so old_page is not used after this;
            // old_units points into the heap block, which stays put.
            start_page(2 * (kept + bytes));
            std::memcpy(pages.back().data.get(), old_units, size_t(kept));
            pages.back().size = kept;
            Page &left = pages[pages.size() - 2];
            left.size = qint64(last.offset) * unit_bytes;
            char *shrunk = static_cast<char *>(std::realloc(left.data.get(), size_t(std::max<qint64>(1, left.size))));
            if (shrunk) {
                (void)left.data.release();
                left.data.reset(shrunk);
                left.capacity = left.size;
            }
            // start_page() counted the moved units in the old page too, so the start is set back
            // to where the shortened page ends.
            page_starts.back() = page_starts[page_starts.size() - 2] + left.size / unit_bytes;
            last.page = quint32(pages.size() - 1);
            last.offset = 0;
        }
    }
    Page &page = pages.back();
    std::memcpy(page.data.get() + page.size, data, size_t(bytes));
    page.size += bytes;
}

void ParagraphText::clear()
{
    pages.clear();
    pages.shrink_to_fit();
    page_starts.clear();
    page_starts.shrink_to_fit();
    paragraphs.clear();
    paragraphs.shrink_to_fit();
}
