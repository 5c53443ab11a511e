/*
 * Checks the chunk's index against the source's count and its first kept chunk before asking for
 * the receive time.
 */
#include "logs/receive_time_tip.h"

#include "journal/chunk_source.h"
#include "text/utc_time_text.h"

QString receive_time_tip(const ChunkSource *source, qint64 chunk)
{
    if (!source || chunk < 0 || chunk >= source->chunk_count() || chunk < source->first_kept_chunk())
        return QString();
    return QStringLiteral("Received ") + QString::fromLatin1(utc_time_text(source->received_ms(chunk)));
}
