#include "logs/match_stepper.h"

#include "logs/log_layout.h"
#include "logs/log_search.h"

#include <algorithm>

namespace {

// Characters looked at in one go: far less than a slice's worth.
constexpr qint64 window_characters = 256 * 1024;

} // namespace

void MatchStepper::forget()
{
    shown = -1;
    number = 0;
    stepping = false;
}

void MatchStepper::show(qint64 match_start, qint64 match_number)
{
    shown = match_start;
    number = match_number;
}

void MatchStepper::start(bool forwards)
{
    forward = forwards;
    wrapped = false;
    stepping = true;
    cursor = forward ? shown + 1 : shown;
}

std::vector<qint64> MatchStepper::starts_between(const LogLayout &layout, const LogSearch &search, qint64 lo, qint64 hi)
{
    // The search's ranges are clipped to what is asked for: asking from a
    // term's length before, a match that starts before lo shows as starting
    // before lo, and one that starts from lo on, whole.
    const qint64 length = search.searched_term().size();
    std::vector<qint64> starts;
    for (const LogSearch::Range &range : search.ranges(layout, std::max<qint64>(0, lo - length + 1), hi + length - 1)) {
        if (range.first >= lo && range.first < hi)
            starts.push_back(range.first);
    }
    return starts;
}

bool MatchStepper::run(const LogLayout &layout, const LogSearch &search, QDeadlineTimer deadline)
{
    const qint64 end = std::min(search.searched_end(), layout.end_position());
    while (stepping) {
        if (forward ? cursor >= end : cursor <= 0) {
            // Round once: a search with a match finds one by then.
            if (wrapped)
                stepping = false;
            cursor = forward ? 0 : end;
            wrapped = true;
            continue;
        }
        const qint64 lo = forward ? cursor : std::max<qint64>(0, cursor - window_characters);
        const qint64 hi = forward ? std::min(end, cursor + window_characters) : cursor;
        const std::vector<qint64> starts = starts_between(layout, search, lo, hi);
        if (!starts.empty()) {
            if (forward)
                show(starts.front(), wrapped ? 1 : number + 1);
            else
                show(starts.back(), wrapped ? search.found_count() : number - 1);
            stepping = false;
            return true;
        }
        cursor = forward ? hi : lo;
        if (deadline.hasExpired())
            return false;
    }
    return true;
}
