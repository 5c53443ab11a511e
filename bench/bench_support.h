#pragma once

#include <cstdio>
#include <cstring>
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

// A memory figure of this process in MiB, read from the kernel's status
// lines: "RssAnon" (what the program allocated, without mapped files such as
// the fonts it loaded) or "VmHWM" (the peak resident memory).
inline double status_mb(const char *name)
{
    double kib = 0;
    if (FILE *status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t name_length = std::strlen(name);
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, name, name_length) == 0 && line[name_length] == ':'
                && std::sscanf(line + name_length + 1, "%lf", &kib) == 1)
                break;
        std::fclose(status);
    }
    return kib / 1024.0;
}

inline double anonymous_mb()
{
    return status_mb("RssAnon");
}
