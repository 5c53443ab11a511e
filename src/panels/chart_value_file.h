#pragma once

#include "panels/chart_block_array.h"

#include <QtGlobal>

#include <cstddef>
#include <memory>
#include <vector>

// Doubles appended one by one and readable by index, kept in a temporary file
// of their own rather than in memory: a day of a fast device is gigabytes.
// The file has no name (or loses it right after opening), so the system
// reclaims it however the program ends. Values go out through a write buffer
// and come back through a small read cache, so reading in order costs one
// read call per cache block.
//
// Where no file can be created, or writing fails (a full disk), the values
// from there on stay in memory; what was written stays readable. Values are
// never lost.
//
// Reading fills the cache, so even const use belongs to one thread.
class ChartValueFile
{
public:
    ChartValueFile() = default;
    ~ChartValueFile();
    ChartValueFile(const ChartValueFile &) = delete;
    ChartValueFile &operator=(const ChartValueFile &) = delete;

    // Forgets every value and gives the file back to the system.
    void clear();
    void append(double value);
    qint64 size() const { return in_file + (file_failed ? qint64(in_memory.size()) : buffered); }
    // The value at `index` (< size()); NaN if the file cannot be read back.
    double at(qint64 index) const;

    // The values as they are now, readable on another thread while this
    // file goes on (or is cleared): the file held open for it, the rest copied.
    class Copy
    {
    public:
        Copy() = default;
        ~Copy();
        Copy(Copy &&other) noexcept;
        Copy &operator=(Copy &&other) noexcept;
        Copy(const Copy &) = delete;
        Copy &operator=(const Copy &) = delete;

        qint64 size() const { return in_file + qint64(tail.size()); }
        // Values first .. first + count - 1 into `out`; false if the file
        // could not be read back.
        bool read(qint64 first, qint64 count, double *out) const;

    private:
        friend class ChartValueFile;
        int descriptor = -1;
        qint64 in_file = 0;
        std::vector<double> tail;
    };
    Copy copy() const;

    // How many of the values are in the file (the others are in memory).
    qint64 values_in_file() const { return in_file; }
    std::size_t memory_bytes() const;

private:
    static constexpr qint64 buffer_size = 8192;
    static constexpr qint64 cache_size = 4096;

    bool open_file();
    void flush();
    void close_file();
    double read_through_cache(qint64 index) const;

    int descriptor = -1;
    // Set when the file could not be created or written: values after
    // `in_file` go to `in_memory` until the next clear.
    bool file_failed = false;
    // Values 0 .. in_file - 1 are in the file; the rest in the buffer, or in
    // memory once the file failed.
    qint64 in_file = 0;
    std::unique_ptr<double[]> buffer;
    qint64 buffered = 0;
    ChartBlockArray<double, 13> in_memory;

    mutable std::unique_ptr<double[]> cache;
    mutable qint64 cache_first = 0;
    mutable qint64 cache_count = 0;
};
