#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

// Milliseconds left until `deadline` for a system wait, rounded up so that a
// wait never ends early and spins on a remainder below one millisecond; 0
// once it has passed. At most an hour: a longer wait is several.
inline int milliseconds_until(std::chrono::steady_clock::time_point deadline)
{
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left + std::chrono::microseconds(999));
    return int(std::min<std::chrono::milliseconds::rep>(ms.count(), 1000 * 60 * 60));
}

// The steady clock in nanoseconds: how a link stamps what it read and when a
// write ended, so the two can be compared.
inline std::int64_t steady_clock_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A read stamp that no byte has: nothing is held.
constexpr std::int64_t nothing_held_ns = INT64_MAX;
