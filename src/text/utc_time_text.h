#pragma once

#include <QByteArray>
#include <QtGlobal>

// A receive time (milliseconds since the epoch) as ISO 8601 in UTC with
// milliseconds, e.g. 2026-12-17T01:02:03.456Z: the same under every locale
// and time zone.
QByteArray utc_time_text(qint64 ms_since_epoch);
