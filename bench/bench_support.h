#pragma once

#include <cstdio>
#include <unistd.h>

// Resident memory of this process in MiB, read from the kernel.
inline double resident_mb()
{
    long pages = 0;
    long resident = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Anonymous resident memory in MiB (RssAnon): what the program allocated, without
// mapped files such as the fonts it loaded.
inline double anonymous_mb()
{
    double kib = 0;
    if (FILE *status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "RssAnon: %lf", &kib) == 1)
                break;
        std::fclose(status);
    }
    return kib / 1024.0;
}

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

// Watches a 10 ms timer on the GUI thread: how late it fired at the most,
// which is how long the longest task kept the window from answering.
class GuiTimerLateness
{
public:
    GuiTimerLateness()
    {
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            worst_ns = std::max(worst_ns, since_tick.nsecsElapsed() - 10'000'000);
            since_tick.restart();
        });
    }
    void start()
    {
        since_tick.start();
        ticker.start();
    }
    void stop() { ticker.stop(); }
    double worst_ms() const { return double(worst_ns) / 1e6; }

private:
    QTimer ticker;
    QElapsedTimer since_tick;
    qint64 worst_ns = 0;
};
