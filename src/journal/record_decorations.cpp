#include "journal/record_decorations.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

void DecorationTimeline::set_from(qint64 number, LogDecorations shown)
{
    if (at(number) == shown)
        return;
    // A later switch before the same record replaces the earlier one.
    while (!changes.empty() && changes.back().first >= number)
        changes.pop_back();
    changes.emplace_back(number, shown);
}

LogDecorations DecorationTimeline::at(qint64 number) const
{
    const auto after = std::upper_bound(changes.begin(), changes.end(), number,
                                        [](qint64 wanted, const auto &change) { return wanted < change.first; });
    return after == changes.begin() ? LogDecorations() : std::prev(after)->second;
}

bool DecorationTimeline::decorated_from(qint64 number) const
{
    if (at(number).any())
        return true;
    return std::any_of(changes.begin(), changes.end(),
                       [number](const auto &change) { return change.first > number && change.second.any(); });
}

void DecorationTimeline::note_record(qint64 number, RecordKind kind)
{
    if (!notes.empty() && notes.back().first >= number)
        return;
    notes.emplace_back(number, kind);
}

RecordKind DecorationTimeline::kind_of(qint64 number) const
{
    const auto found = std::lower_bound(notes.begin(), notes.end(), number,
                                        [](const auto &note, qint64 wanted) { return note.first < wanted; });
    return found != notes.end() && found->first == number ? found->second : RecordKind::received;
}

QString receive_time_prefix(qint64 ms_since_epoch)
{
    // Lines come in runs within one millisecond: the last text is kept.
    thread_local qint64 last_ms = -1;
    thread_local QString last_text;
    if (ms_since_epoch != last_ms) {
        last_ms = ms_since_epoch;
        // ASCII digits whatever the system's locale (a date's own toString
        // would use its digits), and always its full length: the hex log
        // keeps the time as Latin-1 and counts on its length for positions.
        last_text = QLocale::c()
                        .toString(QDateTime::fromMSecsSinceEpoch(ms_since_epoch), QStringLiteral("HH:mm:ss.zzz "))
                        .leftJustified(receive_time_prefix_length, QLatin1Char(' '), true);
    }
    return last_text;
}
