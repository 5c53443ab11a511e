#pragma once

#include <QtGlobal>

#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

// Append-only storage of paragraphs' units, nothing about lines. Units are
// bytes for the hex log and UTF-16 code units for the text log; paragraphs
// hold no separators.
//
// Text lives in pages; a paragraph is always one contiguous run, and a page
// that holds one long paragraph grows in place (the allocator remaps it), so
// growing the text never copies more than a page of small paragraphs.
// Records sit in a deque for the same reason: millions of paragraphs grow
// without a reallocation peak.
class ParagraphText
{
public:
    // Pages hold `page_bytes` or one paragraph, whichever is more.
    explicit ParagraphText(int unit_size, qint64 page_bytes = qint64(1) << 20);

    int unit_size() const { return unit_bytes; }
    qint64 count() const { return qint64(paragraphs.size()); }
    const char *units(qint64 index) const;
    qint64 length(qint64 index) const;
    // Units held by all earlier paragraphs.
    qint64 start(qint64 index) const;
    qint64 total_units() const;
    // Last paragraph starting at or before the unit.
    qint64 paragraph_at_unit(qint64 unit) const;

    void add_paragraph();
    void extend_last(const void *data, qint64 count);
    void clear();

private:
    struct FreeDeleter
    {
        void operator()(char *data) const { std::free(data); }
    };
    struct Page
    {
        std::unique_ptr<char, FreeDeleter> data;
        qint64 size = 0; // bytes
        qint64 capacity = 0;
    };
    // 8 bytes: a log of short lines holds millions of these.
    struct Paragraph
    {
        quint32 page = 0;
        quint32 offset = 0; // units into its page
    };

    void start_page(qint64 bytes);
    void grow_last_page(qint64 bytes);
    qint64 page_units(size_t page) const { return pages[page].size / unit_bytes; }

    int unit_bytes;
    qint64 page_bytes;
    // Every page ends where its last paragraph ends, so the units of all
    // pages follow each other without gaps.
    std::vector<Page> pages;
    std::vector<qint64> page_starts;
    std::deque<Paragraph> paragraphs;
};
