/*
 * Counts the matches of a term in slices of limited time and finds them again when a range is
 * asked for. start() fixes where the searched text ends, and run() moves a paragraph and an offset
 * forward through scan(), leaving resume points in long paragraphs. ranges() repeats the same scan
 * from such a point, and only over what has been searched. When the search is done elsewhere,
 * take() moves that progress instead of run().
 */
#include "logs/log_search.h"

#include "logs/log_layout.h"

#include <algorithm>

namespace {

// Characters searched at a time within a paragraph, and between two resume
// points of a long one.
constexpr qint64 stride = search_resume_stride;

} // namespace

void LogSearch::clear()
{
    term.clear();
    active = false;
    finished = false;
    elsewhere = false;
    last_found = -1;
    match_count = 0;
    resume_points.clear();
}

void LogSearch::start(const LogLayout &layout, const QString &searched)
{
    clear();
    // An empty term leaves the search inactive, so run() reports it done at once.
    if (searched.isEmpty())
        return;
    term = searched;
    active = true;
    // The last paragraph may still grow, so the paragraph count alone would not fix the end;
    // limit_of() cuts that paragraph at this position.
    end_position = layout.end_position();
    end_paragraph = layout.lines().count();
    next_paragraph = 0;
    next_from = 0;
}

void LogSearch::start_elsewhere(const LogLayout &layout, const QString &searched)
{
    start(layout, searched);
    elsewhere = active;
}

void LogSearch::take(SearchFindings &&found, bool over)
{
    // Findings that come after clear() or a plain start() belong to another search and are
    // dropped.
    if (!elsewhere)
        return;
    // The other search may have gone past the end fixed here.
    next_paragraph = std::min(found.searched, end_paragraph);
    next_from = 0;
    last_found = found.last_found;
    match_count += found.count;
    for (auto &[paragraph, points] : found.resume_points) {
        std::vector<qint64> &kept = resume_points[paragraph];
        // Points must arrive in ascending order, since ranges() looks them up by binary search.
        kept.insert(kept.end(), points.begin(), points.end());
    }
    found.resume_points.clear();
    if (over) {
        next_paragraph = end_paragraph;
        finished = true;
    }
}

qint64 LogSearch::limit_of(const LogLayout &layout, qint64 paragraph, qint64 start) const
{
    // A paragraph at 100 that has grown to 50 characters is searched for only 20 if the search
    // ends at 120.
    return std::min(layout.paragraph_length(paragraph), end_position - start);
}

template <typename Found>
qint64 LogSearch::scan(const LogLayout &layout, qint64 paragraph, qint64 from, qint64 until, qint64 limit, Found found) const
{
    const qint64 length = term.size();
    while (from < until) {
        const qint64 window_end = std::min(until, from + stride);
        // The view reaches a term's length less one past the window, so a match that begins on the
        // window's last character is seen whole.
        const qint64 view_end = std::min(limit, window_end + length - 1);
        if (view_end - from < length)
            return std::max(from, window_end);
        QString storage;
        QStringView text;
        QString part;
        // A paragraph that fits whole is read through its view, which need not copy stored text.
        if (from == 0 && view_end == layout.paragraph_length(paragraph)) {
            text = layout.paragraph_view(paragraph, storage);
        } else {
            part = layout.paragraph_part(paragraph, from, view_end);
            text = part;
        }
        // A no-break space looks like a space and is found by one.
        if (text.contains(QChar::Nbsp)) {
            // One character replaces one, so offsets in the copy still hold in the paragraph.
            part = text.toString().replace(QChar::Nbsp, QLatin1Char(' '));
            text = part;
        }
        qint64 next = window_end;
        for (qsizetype at = text.indexOf(term, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(term, at + length, Qt::CaseInsensitive)) {
            found(from + at);
            // A match that crosses the window's end moves the next window behind it. Without this,
            // "aa" could be found again from its second letter, and matches would overlap.
            next = std::max(next, from + at + length);
        }
        from = next;
    }
    return from;
}

bool LogSearch::run(const LogLayout &layout, QDeadlineTimer deadline)
{
    if (!active)
        return true;
    if (elsewhere)
        return finished;
    while (next_paragraph < end_paragraph) {
        const qint64 paragraph = next_paragraph;
        const qint64 start = layout.paragraph_start(paragraph);
        const qint64 limit = limit_of(layout, paragraph, start);
        if (limit >= term.size()) {
            // One stride at a time, so that the deadline is looked at within long paragraphs too.
            const qint64 until = std::min(limit, next_from + stride);
            // Noted before the scan, so the point is a place where the scan really stood, possibly
            // beyond a multiple of the stride after a crossing match.
            if (limit > stride)
                resume_points[paragraph].push_back(next_from);
            next_from = scan(layout, paragraph, next_from, until, limit, [&](qint64) {
                last_found = paragraph;
                ++match_count;
            });
            if (next_from < limit) {
                if (deadline.hasExpired())
                    return false;
                continue;
            }
        }
        ++next_paragraph;
        next_from = 0;
        // Tested after the step forward, so even an expired deadline gets some work done and
        // repeated calls reach the end.
        if (deadline.hasExpired())
            break;
    }
    finished = next_paragraph >= end_paragraph;
    return finished;
}

std::vector<LogSearch::Range> LogSearch::ranges(const LogLayout &layout, qint64 begin, qint64 end) const
{
    std::vector<Range> found;
    if (!active || begin >= end)
        return found;
    end = std::min(end, end_position);
    // One paragraph more than those finished, as the next may be partly searched.
    for (qint64 paragraph = layout.paragraph_at(begin); paragraph < std::min(next_paragraph + 1, end_paragraph); ++paragraph) {
        const qint64 start = layout.paragraph_start(paragraph);
        if (start >= end)
            break;
        qint64 limit = limit_of(layout, paragraph, start);
        // Only what the search has been through so far.
        if (paragraph == next_paragraph && !finished)
            limit = std::min(limit, next_from);
        if (limit < term.size())
            continue;
        // Resume where the scan stood before the first match that can reach
        // into the range.
        qint64 from = 0;
        const auto points = resume_points.find(paragraph);
        if (points != resume_points.end()) {
            // A match that begins at or before this offset ends before the range. With a range
            // 5000 characters in and a term of 4, one at 4996 ends at 5000 and does not count, so
            // the last point up to 4996 misses nothing.
            const qint64 wanted = begin - start - term.size();
            const auto after = std::upper_bound(points->second.begin(), points->second.end(), wanted);
            if (after != points->second.begin())
                from = *std::prev(after);
        }
        // Matches must begin before the range's end but may run past it, and are then clipped: 10
        // .. 14 in the range 12 .. 20 becomes 12 .. 14.
        const qint64 until = std::min(limit, end - start);
        scan(layout, paragraph, from, until, limit, [&](qint64 at) {
            const qint64 match_begin = std::max(begin, start + at);
            const qint64 match_end = std::min(end, start + at + term.size());
            if (match_begin < match_end)
                found.emplace_back(match_begin, match_end);
        });
    }
    return found;
}
