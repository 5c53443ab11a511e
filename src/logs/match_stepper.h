#pragma once

#include <QDeadlineTimer>
#include <QtGlobal>

#include <vector>

class LogLayout;
class LogSearch;

// Goes from the match shown to the next or the previous one of a finished
// search, round past either end, as F3 and Shift+F3 do. It reads the log a
// window of characters at a time through the search's own scan, so the
// matches are the ones highlighted, and a far match is reached in slices.
class MatchStepper
{
public:
    // No match is shown: the first step starts from the one given.
    void forget();
    bool has_shown() const { return shown >= 0; }
    void show(qint64 match_start, qint64 match_number);
    qint64 shown_start() const { return shown; }
    // Counted from 1 in the order of the log.
    qint64 shown_number() const { return number; }

    void start(bool forward);
    // Steps on until it is done (true) or the deadline.
    bool run(const LogLayout &layout, const LogSearch &search, QDeadlineTimer deadline);
    bool running() const { return stepping; }

private:
    // Starts of the matches that start at lo .. hi - 1.
    static std::vector<qint64> starts_between(const LogLayout &layout, const LogSearch &search, qint64 lo, qint64 hi);

    qint64 shown = -1;
    qint64 number = 0;
    bool stepping = false;
    bool forward = true;
    bool wrapped = false;
    // Forward: matches from here on are still to look at; backward: those
    // before here.
    qint64 cursor = 0;
};
