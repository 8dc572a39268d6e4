#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace host {

// CPU time and resident memory of a set of processes, read from /proc.
class ProcessStats {
public:
    struct Reading {
        std::uint64_t cpuTicks = 0;
        std::int64_t rssBytes = 0;
    };
    // None when the process is gone.
    static std::optional<Reading> read(pid_t pid);
    static long ticksPerSecond();
};

}  // namespace host
