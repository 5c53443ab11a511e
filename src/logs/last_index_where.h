#pragma once

#include <QtGlobal>

// The last of indices 0 .. count - 1 for which the test holds, 0 if none; the
// test must hold for a first run of indices and fail after it. A binary
// search: the logs find lines, paragraphs and blocks with it.
template <typename Test>
qint64 last_index_where(qint64 count, Test holds)
{
    qint64 low = 0;
    qint64 high = count - 1;
    while (low < high) {
        const qint64 middle = (low + high + 1) / 2;
        if (holds(middle))
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}
