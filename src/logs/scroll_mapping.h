#pragma once

#include <QtGlobal>

// Maps a 64-bit offset in pixels onto a scroll bar's int. A scroll bar holds
// an int of pixels, some 126 million lines: beyond its range limit the
// range stands for the whole height, each of its steps for several pixels,
// and the exact offset set last is kept while the bar stays on its value.
// `limit` is always the largest offset, which changes as the log grows.
class ScrollMapping
{
public:
    int range_limit() const { return int(mapped_range); }
    void set_range_limit(int limit);

    // The bar's range, and the pixels each of its values stands for.
    int bar_range(qint64 limit) const;
    double pixels_per_value(qint64 limit) const;

    int bar_value_of(qint64 offset, qint64 limit) const;
    // The offset the bar's value stands for: the exact one set last while
    // the bar is still on its value.
    qint64 offset_of(int bar_value, qint64 limit) const;
    // Keeps `offset` as the exact one; returns the bar's value for it.
    int set_exact(qint64 offset, qint64 limit);
    // The user moved the bar: its value alone counts.
    void forget_exact() { exact_offset = -1; }

private:
    qint64 exact_offset = -1;
    qint64 mapped_range = qint64(1) << 30;
};
