#include "logs/paragraph_store.h"

#include <algorithm>
#include <cstring>
#include <limits>

ParagraphStore::ParagraphStore(int unit_size) : unit_size(unit_size) {}

const char *ParagraphStore::units(qint64 index) const
{
    const Paragraph &paragraph = paragraphs[size_t(index)];
    return pages[paragraph.page].data() + qint64(paragraph.offset) * unit_size;
}

qint64 ParagraphStore::length(qint64 index) const
{
    const Paragraph &paragraph = paragraphs[size_t(index)];
    const bool next_on_same_page = index + 1 < count() && paragraphs[size_t(index + 1)].page == paragraph.page;
    const qint64 end = next_on_same_page ? paragraphs[size_t(index + 1)].offset : page_units(paragraph.page);
    return end - paragraph.offset;
}

qint64 ParagraphStore::start(qint64 index) const
{
    const Paragraph &paragraph = paragraphs[size_t(index)];
    return page_starts[paragraph.page] + paragraph.offset;
}

qint64 ParagraphStore::total_units() const
{
    return pages.empty() ? 0 : page_starts.back() + page_units(pages.size() - 1);
}

qint64 ParagraphStore::line_count(qint64 index) const
{
    const qint64 next_first = index + 1 < count() ? first_line(index + 1) : line_total;
    return next_first - first_line(index);
}

qint64 ParagraphStore::line_start(qint64 index, qint64 line) const
{
    if (line <= 0)
        return 0;
    return wrap_starts[size_t(first_line(index) - index + line - 1)];
}

qint64 ParagraphStore::line_of_offset(qint64 index, qint64 offset) const
{
    const auto begin = wrap_starts.begin() + (first_line(index) - index);
    const auto end = begin + (line_count(index) - 1);
    return std::upper_bound(begin, end, offset) - begin;
}

qint64 ParagraphStore::paragraph_at_line(qint64 line) const
{
    return last_where(count(), [&](qint64 index) { return first_line(index) <= line; });
}

qint64 ParagraphStore::paragraph_at_unit(qint64 unit) const
{
    return last_where(count(), [&](qint64 index) { return start(index) <= unit; });
}

void ParagraphStore::start_page(qint64 bytes)
{
    page_starts.push_back(total_units());
    pages.emplace_back();
    pages.back().reserve(size_t(std::max(page_bytes, bytes)));
}

void ParagraphStore::add_paragraph()
{
    if (pages.empty())
        start_page(page_bytes);
    Paragraph paragraph;
    paragraph.first_line = line_total;
    paragraph.page = quint32(pages.size() - 1);
    paragraph.offset = quint32(page_units(pages.size() - 1));
    paragraphs.push_back(paragraph);
    ++line_total;
}

void ParagraphStore::extend_last(const void *data, qint64 count, const Wrapper &wrap)
{
    if (count <= 0)
        return;
    const qint64 index = this->count() - 1;
    Paragraph &last = paragraphs.back();
    const qint64 bytes = count * unit_size;
    if (qint64(pages.back().size()) + bytes > qint64(pages.back().capacity())) {
        // Pages never grow past their first reservation, so nothing written
        // moves; the paragraph moves to a fresh page big enough for it.
        const qint64 kept = length(index) * unit_size;
        std::string moved(pages.back().data() + qint64(last.offset) * unit_size, size_t(kept));
        pages.back().resize(size_t(qint64(last.offset) * unit_size));
        if (pages.back().empty()) {
            pages.pop_back();
            page_starts.pop_back();
        }
        start_page(2 * (kept + bytes));
        pages.back().append(moved);
        last.page = quint32(pages.size() - 1);
        last.offset = 0;
    }
    pages.back().append(static_cast<const char *>(data), size_t(bytes));

    // Appending can change only the last line; the lines before it stay.
    wrap_last_from(line_start(index, line_count(index) - 1), wrap);
}

void ParagraphStore::wrap_last_from(qint64 from, const Wrapper &wrap)
{
    scratch.clear();
    const qint64 index = count() - 1;
    wrap(units(index), length(index), from, scratch);
    for (qint64 start : scratch)
        wrap_starts.push_back(start);
    line_total += qint64(scratch.size());
}

void ParagraphStore::rewrap(const Wrapper &wrap, qint64 first)
{
    if (first >= count())
        return;
    line_total = first_line(first);
    wrap_starts.resize(size_t(line_total - first));
    for (qint64 index = first; index < count(); ++index) {
        paragraphs[size_t(index)].first_line = line_total;
        ++line_total;
        scratch.clear();
        wrap(units(index), length(index), 0, scratch);
        for (qint64 start : scratch)
            wrap_starts.push_back(start);
        line_total += qint64(scratch.size());
    }
}

void ParagraphStore::clear()
{
    pages.clear();
    pages.shrink_to_fit();
    page_starts.clear();
    page_starts.shrink_to_fit();
    paragraphs.clear();
    paragraphs.shrink_to_fit();
    wrap_starts.clear();
    wrap_starts.shrink_to_fit();
    line_total = 0;
}
