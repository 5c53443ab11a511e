/*
 * Converts between offsets and bar values: one to one up to the range limit, beyond it in
 * proportion, rounded to the nearest.
 */
#include "logs/scroll_mapping.h"

#include <algorithm>

void ScrollMapping::set_range_limit(int limit)
{
    // At least 1, since the range is a divisor.
    mapped_range = std::max(1, limit);
}

int ScrollMapping::bar_range(qint64 limit) const
{
    return int(std::min<qint64>(limit, mapped_range));
}

double ScrollMapping::pixels_per_value(qint64 limit) const
{
    return limit <= mapped_range ? 1.0 : double(limit) / double(mapped_range);
}

int ScrollMapping::bar_value_of(qint64 offset, qint64 limit) const
{
    if (limit <= mapped_range)
        return int(std::clamp<qint64>(offset, 0, limit));
    return int(std::clamp<qint64>(qint64(double(offset) * double(mapped_range) / double(limit) + 0.5), 0, mapped_range));
}

qint64 ScrollMapping::offset_of(int bar_value, qint64 limit) const
{
    // The exact offset counts only while it still maps to this value under the current limit; the
    // min covers a limit that has shrunk below it.
    if (exact_offset >= 0 && bar_value_of(exact_offset, limit) == bar_value)
        return std::min(exact_offset, limit);
    if (limit <= mapped_range)
        return bar_value;
    return std::clamp<qint64>(qint64(double(bar_value) * double(limit) / double(mapped_range) + 0.5), 0, limit);
}

int ScrollMapping::set_exact(qint64 offset, qint64 limit)
{
    exact_offset = offset;
    return bar_value_of(offset, limit);
}
