#include "logs/model/hex_line_feed.h"

#include <algorithm>

bool HexLineFeed::line_of(const ChunkRecord &record, Line &line) const
{
    const LogDecorations shown = decorations.at(record.number);
    // An empty chunk makes no line (and never comes from a link).
    if ((record.kind != RecordKind::received && !shown.sent_data) || record.size <= 0)
        return false;
    line.timed = shown.receive_times;
    if (line.timed) {
        const QString time = receive_time_prefix(record.ms);
        std::transform(time.begin(), time.end(), line.time.begin(), [](QChar unit) { return char(unit.unicode()); });
    }
    line.data = record.data;
    line.size = record.size;
    return true;
}
