#pragma once

#include <QtGlobal>

#include <deque>
#include <functional>
#include <string>
#include <vector>

// Append-only storage of a log's paragraphs together with the lines each one
// wraps into. Units are bytes for the hex log and UTF-16 code units for the
// text log; paragraphs hold no separators.
//
// Text lives in pages that never move once written, so a paragraph is always
// one contiguous run and growing the log never copies what it holds. Records
// and line starts sit in deques for the same reason: a log of millions of
// lines grows without a reallocation peak.
class ParagraphStore
{
public:
    // 16 bytes: a log of short lines holds millions of these.
    struct Paragraph
    {
        quint32 page = 0;
        quint32 offset = 0; // units into its page
        qint64 first_line = 0;
    };

    // Appends, to `line_starts`, the offsets after `from` at which the lines
    // following the one that starts at `from` begin, for the paragraph of
    // `length` units at `units`.
    using Wrapper = std::function<void(const char *units, qint64 length, qint64 from, std::vector<qint64> &line_starts)>;

    explicit ParagraphStore(int unit_size);

    qint64 count() const { return qint64(paragraphs.size()); }
    const char *units(qint64 index) const;
    qint64 length(qint64 index) const;
    // Units held by all earlier paragraphs.
    qint64 start(qint64 index) const;
    qint64 first_line(qint64 index) const { return paragraphs[size_t(index)].first_line; }
    qint64 total_units() const;
    qint64 total_lines() const { return line_total; }
    qint64 line_count(qint64 index) const;
    // Offset within the paragraph where its line `line` starts (line 0 at 0).
    qint64 line_start(qint64 index, qint64 line) const;
    // The line of the paragraph that holds `offset`; an offset where a line
    // starts belongs to that line.
    qint64 line_of_offset(qint64 index, qint64 offset) const;
    // Last paragraph starting at or before the given line / unit.
    qint64 paragraph_at_line(qint64 line) const;
    qint64 paragraph_at_unit(qint64 unit) const;

    // The last of indices 0 .. count - 1 for which the test holds, 0 if none;
    // the test must hold for a first run of indices and fail after it.
    template <typename Test>
    static qint64 last_where(qint64 count, Test holds)
    {
        qint64 low = 0;
        qint64 high = count - 1;
        while (low < high) {
            const qint64 middle = (low + high + 1) / 2;
            if (holds(middle))
                low = middle;
            else
                high = middle - 1;
        }
        return low;
    }

    void add_paragraph();
    // Adds units to the last paragraph and wraps it again from its last line,
    // the only one that appending can change.
    void extend_last(const void *data, qint64 count, const Wrapper &wrap);
    // Wraps the paragraphs from `first` on again, as after a change of the
    // available width.
    void rewrap(const Wrapper &wrap, qint64 first = 0);
    void clear();

private:
    void wrap_last_from(qint64 from, const Wrapper &wrap);
    void start_page(qint64 bytes);

    static constexpr qint64 page_bytes = qint64(1) << 20;

    qint64 page_units(size_t page) const { return qint64(pages[page].size()) / unit_size; }

    const int unit_size;
    // Every page ends where its last paragraph ends, so the units of all
    // pages follow each other without gaps.
    std::vector<std::string> pages;
    std::vector<qint64> page_starts;
    std::deque<Paragraph> paragraphs;
    // Starts of the second and later lines of every paragraph, in order; the
    // entries of paragraph i begin at index first_line(i) - i.
    std::deque<qint64> wrap_starts;
    qint64 line_total = 0;
    std::vector<qint64> scratch;
};
