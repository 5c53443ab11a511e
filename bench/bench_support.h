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
