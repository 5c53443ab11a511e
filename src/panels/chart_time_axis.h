#pragma once

// What the chart's X axis counts.
enum class ChartTimeAxis {
    // Whole seconds since the chart was started or cleared, read as each
    // point is stored.
    whole_seconds,
    // Seconds with their fraction, from each row's receive time.
    seconds,
    // The row's index, 0 for the first row since the clear.
    sample_number,
};
