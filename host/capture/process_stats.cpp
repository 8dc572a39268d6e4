/*
 * Reads one process's CPU time, in clock ticks, and resident memory, in bytes, from its stat and
 * statm files under /proc; dividing ticks by ticksPerSecond() gives seconds.
 */
#include "host/capture/process_stats.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace host {

std::optional<ProcessStats::Reading> ProcessStats::read(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream stat(base + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return std::nullopt;
    }
    // The command name may hold spaces and parentheses: fields follow the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    // Skips the parenthesis and the space after it: in "12 (a) b) S 1" reading starts at "S",
    // field 3.
    std::istringstream fields(line.substr(close + 2));
    std::string skip;
    // Fields 3..13, then utime (14) and stime (15).
    for (int i = 3; i <= 13; ++i) {
        fields >> skip;
    }
    std::uint64_t utime = 0;
    std::uint64_t stime = 0;
    fields >> utime >> stime;
    std::ifstream statm(base + "/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    statm >> size >> resident;
    // statm counts pages: 2560 resident pages of 4096 bytes are 10485760 bytes.
    return Reading{utime + stime, resident * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE))};
}

long ProcessStats::ticksPerSecond() { return ::sysconf(_SC_CLK_TCK); }

}  // namespace host
