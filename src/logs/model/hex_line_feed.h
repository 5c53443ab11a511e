#pragma once

#include "journal/chunk_source.h"
#include "journal/record_decorations.h"

#include <QByteArray>

#include <array>

// What the hex log shows of the journal's records: the one rule that its
// layout (live and for a block read back) and its saves follow. A line per
// record that is shown and not empty: every received chunk, and what was
// sent and the link's events while sent data is shown; each starts with
// its receive time while times are shown.
//
// With an idle gap chosen, received chunks make a line together until a
// silence of at least that gap: a binary frame the link read in pieces (a
// read ends at each line feed) is one line. A line then starts with the
// time since the line before as well, while times are shown. The rule
// decides from the records' own receive times alone, so it carries its
// State from record to record.
class HexLineFeed
{
public:
    // "HH:MM:SS.mmm " and, by idle gap, "+12345.678 ms " beside it.
    static constexpr int gap_time_length = receive_time_prefix_length + 14;

    struct Line
    {
        // The receive time in ASCII (time_length characters), or nothing.
        std::array<char, gap_time_length> time{};
        int time_length = 0;
        bool timed = false;
        // The record starts a line of its own; otherwise it continues the
        // line of the record before.
        bool starts_line = true;
        // The line ends with the record (no later record may continue it).
        bool ends_line = true;
        const char *data = nullptr;
        qint64 size = 0;
    };

    // What the rule carries from record to record.
    struct State
    {
        // A line of received chunks that a later chunk may continue.
        bool line_open = false;
        bool line_timed = false;
        qint64 line_gap_us = 0;
        // The receive time of the open line's last chunk.
        qint64 last_us = 0;
        // When the last line of received data began; -1 before the first.
        qint64 line_start_us = -1;

        QByteArray saved() const;
        static State restored(const QByteArray &saved);
    };

    explicit HexLineFeed(const DecorationTimeline &decorations) : decorations(decorations) {}

    // The line (or the piece of one) the record makes, `state` carried on;
    // false where it makes none.
    bool line_of(const ChunkRecord &record, Line &line, State &state) const;
    // The same for a rule that keeps every record a line of its own.
    bool line_of(const ChunkRecord &record, Line &line) const
    {
        State state;
        return line_of(record, line, state);
    }

    // "+12.345 ms" and the like, padded to 13 characters and a space.
    static void put_gap_text(qint64 gap_us, char *out);

private:
    const DecorationTimeline &decorations;
};
