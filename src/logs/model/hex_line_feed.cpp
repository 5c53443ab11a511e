#include "logs/model/hex_line_feed.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

QByteArray HexLineFeed::State::saved() const
{
    return QByteArray(reinterpret_cast<const char *>(this), int(sizeof(State)));
}

HexLineFeed::State HexLineFeed::State::restored(const QByteArray &saved)
{
    State state;
    if (saved.size() == int(sizeof(State)))
        std::memcpy(&state, saved.constData(), sizeof(State));
    return state;
}

void HexLineFeed::put_gap_text(qint64 gap_us, char *out)
{
    constexpr int width = gap_time_length - receive_time_prefix_length;
    char text[32];
    if (gap_us < 0)
        std::snprintf(text, sizeof text, "%*s", width, "");
    else if (gap_us < 100'000'000)
        std::snprintf(text, sizeof text, "+%.3f ms ", double(gap_us) / 1000.0);
    else
        // Beyond 100 s the milliseconds would not fit, nor matter.
        std::snprintf(text, sizeof text, "+%.0f s ", double(gap_us) / 1e6);
    const int length = int(std::strlen(text));
    // Right-aligned, so the digits of lines above each other line up.
    std::memset(out, ' ', size_t(width));
    std::memcpy(out + std::max(0, width - length), text, size_t(std::min(length, width)));
}

bool HexLineFeed::line_of(const ChunkRecord &record, Line &line, State &state) const
{
    const LogDecorations shown = decorations.at(record.number);
    // An empty chunk makes no line (and never comes from a link).
    if ((record.kind != RecordKind::received && !shown.sent_data) || record.size <= 0)
        return false;
    const bool received = record.kind == RecordKind::received;
    const qint64 us = record.micros();
    const qint64 gap = shown.idle_gap_us;
    line.data = record.data;
    line.size = record.size;
    // A chunk continues the open line while no silence of the gap came
    // between and the line's look is still the one chosen.
    if (received && gap > 0 && state.line_open && state.line_gap_us == gap && state.line_timed == shown.receive_times
        && us - state.last_us < gap) {
        state.last_us = us;
        line.starts_line = false;
        line.ends_line = false;
        line.timed = false;
        line.time_length = 0;
        return true;
    }
    line.starts_line = true;
    line.ends_line = !received || gap <= 0;
    line.timed = shown.receive_times;
    line.time_length = !line.timed ? 0 : gap > 0 ? gap_time_length : receive_time_prefix_length;
    if (line.timed) {
        const QString time = receive_time_prefix(record.ms);
        std::transform(time.begin(), time.end(), line.time.begin(), [](QChar unit) { return char(unit.unicode()); });
        if (gap > 0)
            put_gap_text(received && state.line_start_us >= 0 ? us - state.line_start_us : -1,
                         line.time.data() + receive_time_prefix_length);
    }
    state.line_open = !line.ends_line;
    if (received) {
        state.line_timed = shown.receive_times;
        state.line_gap_us = gap;
        state.last_us = us;
        state.line_start_us = us;
    }
    return true;
}
