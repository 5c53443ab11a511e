#pragma once

#include "journal/chunk_source.h"
#include "journal/record_decorations.h"

#include <array>

// What the hex log shows of the journal's records: the one rule that its
// layout (live and for a block read back) and its saves follow. A line per
// record that is shown and not empty: every received chunk, and what was
// sent and the link's events while sent data is shown; each starts with
// its receive time while times are shown.
class HexLineFeed
{
public:
    struct Line
    {
        // The receive time in ASCII, or nothing.
        std::array<char, receive_time_prefix_length> time{};
        bool timed = false;
        const char *data = nullptr;
        qint64 size = 0;
    };

    explicit HexLineFeed(const DecorationTimeline &decorations) : decorations(decorations) {}

    // The line the record makes; false where it makes none.
    bool line_of(const ChunkRecord &record, Line &line) const;

private:
    const DecorationTimeline &decorations;
};
