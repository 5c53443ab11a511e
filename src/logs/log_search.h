#pragma once

#include "logs/search_term.h"

#include <QDeadlineTimer>
#include <QString>
#include <QtGlobal>

#include <map>
#include <utility>
#include <vector>

class LogLayout;

// The occurrences of a term in a log, as a text edit's find loop marks them:
// ignoring letter case, never overlapping, within single paragraphs, in what
// the log held when the search began.
//
// The search walks the log a slice at a time, reading back each block of it
// once; it keeps the term, not the matches, so a log of millions of them
// costs nothing more. Where a paragraph's matches are is found again when it
// is drawn: a scan from the paragraph's start finds the same matches as the
// search did, and for a long paragraph the search leaves a place to resume
// from every so many characters.
class LogSearch
{
public:
    using Range = std::pair<qint64, qint64>;

    void start(const LogLayout &layout, const QString &term);
    // Searches on until the end (true) or the deadline.
    bool run(const LogLayout &layout, QDeadlineTimer deadline);
    // The same search done elsewhere (from the journal's bytes): run() does
    // nothing, and what is found comes through take().
    void start_elsewhere(const LogLayout &layout, const QString &term);
    void take(SearchFindings &&found, bool over);
    void clear();

    bool running() const { return active && !finished; }
    const QString &searched_term() const { return term; }
    // Paragraphs before this one are searched to their end.
    qint64 searched_paragraphs() const { return next_paragraph; }
    // The paragraph of the last occurrence found so far, or -1.
    qint64 last_paragraph() const { return last_found; }
    // The occurrences found so far.
    qint64 found_count() const { return match_count; }
    // Where the text searched ends: what came later is not searched.
    qint64 searched_end() const { return end_position; }
    // The occurrences that overlap positions begin .. end, clipped to them.
    std::vector<Range> ranges(const LogLayout &layout, qint64 begin, qint64 end) const;

private:
    // Marks the matches in characters from .. until of the paragraph,
    // starting the scan at `from` (a place where the scan from the start
    // also is); matches may reach up to `limit`. Returns where the scan goes
    // on, past `until`.
    template <typename Found>
    qint64 scan(const LogLayout &layout, qint64 paragraph, qint64 from, qint64 until, qint64 limit, Found found) const;
    qint64 limit_of(const LogLayout &layout, qint64 paragraph, qint64 start) const;

    QString term;
    bool active = false;
    bool finished = false;
    bool elsewhere = false;
    // Positions from here on arrived after the search began.
    qint64 end_position = 0;
    qint64 end_paragraph = 0;
    qint64 next_paragraph = 0;
    qint64 next_from = 0;
    qint64 last_found = -1;
    qint64 match_count = 0;
    // Paragraphs longer than a stride: where the scan stood at the start of
    // each stride of characters.
    std::map<qint64, std::vector<qint64>> resume_points;
};
