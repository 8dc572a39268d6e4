#pragma once

#include <cstdio>
#include <ctime>

// Processor time and the machine's load, for benchmarks that print them beside wall times.

// This thread's processor time in ms.
inline double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The whole process's processor time in ms (every thread).
inline double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The one-minute load average (0 where /proc cannot be read).
inline double oneMinuteLoad() {
    double one = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1) {
            one = 0;
        }
        std::fclose(f);
    }
    return one;
}
