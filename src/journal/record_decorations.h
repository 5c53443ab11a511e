#pragma once

#include "journal/chunk_source.h"

#include <QString>
#include <QtGlobal>

#include <utility>
#include <vector>

// What a log shows beyond the received data.
struct LogDecorations
{
    // Each received line (text) or chunk (hex) starts with its receive time.
    bool receive_times = false;
    // What was sent, and the link's events, as paragraphs of their own.
    bool sent_data = false;
    // The text log leaves escape sequences out and draws the colours and
    // attributes they choose.
    bool escape_sequences = false;
    // The hex log makes a line of the chunks received until a silence of
    // this many microseconds; 0: a line per chunk.
    qint64 idle_gap_us = 0;

    bool any() const { return receive_times || sent_data || escape_sequences || idle_gap_us > 0; }
    bool operator==(const LogDecorations &other) const
    {
        return receive_times == other.receive_times && sent_data == other.sent_data
               && escape_sequences == other.escape_sequences && idle_gap_us == other.idle_gap_us;
    }
    bool operator!=(const LogDecorations &other) const { return !(*this == other); }
};

// A switch of the decorations takes effect at the next record, and only
// from there on: what a log already shows keeps its look, and a block read
// back from the journal is rebuilt as it was first shown. So the log keeps,
// by journal record number, when the switches fell and which records were
// notes (sent data, link events); both only grow and are few.
class DecorationTimeline
{
public:
    // From record `number` on, the log shows `shown`.
    void set_from(qint64 number, LogDecorations shown);
    LogDecorations at(qint64 number) const;
    // Whether any record from `number` on is shown with decorations.
    bool decorated_from(qint64 number) const;

    void note_record(qint64 number, RecordKind kind);
    // The kind of record `number`: received unless it was noted otherwise.
    RecordKind kind_of(qint64 number) const;

private:
    std::vector<std::pair<qint64, LogDecorations>> changes;
    std::vector<std::pair<qint64, RecordKind>> notes;
};

// "HH:MM:SS.mmm " in local time: the receive time before a line, always
// receive_time_prefix_length characters.
QString receive_time_prefix(qint64 ms_since_epoch);
constexpr int receive_time_prefix_length = 13;
