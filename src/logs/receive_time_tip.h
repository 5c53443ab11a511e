#pragma once

#include <QString>

class ChunkSource;

// A log's tooltip over a line: "Received " and the receive time of the chunk
// the line came from, in ISO 8601 UTC with milliseconds; empty where the
// chunk is unknown or no longer kept.
QString receive_time_tip(const ChunkSource *source, qint64 chunk);
