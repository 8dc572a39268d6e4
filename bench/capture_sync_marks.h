// What the sync benchmark's mark programs share (bench_capture_sync_marks on X11,
// bench_capture_sync_wayland_marks on sway): every PERIOD_MS the tone's source is unmuted and,
// at once after the sound server has confirmed it, the screen changes (the program's own
// way); ON_MS later the screen changes back and the tone is muted. A mark is made only while
// the driver records (its lines, read from DRIVER_LOG, say "CAPTURING" and, after a pause,
// "RESUMED"), never within a margin of the pause the driver was told to make at PAUSE_AT_MS
// after DRIVER_START (wall-clock seconds), nor after STOP_AT_MS. Ends when the driver says
// "STOPPING" or "ERROR", or at STOP_AT_MS.
//
// The switch goes through one pacmd kept open (the sound server's command interface, its
// module-cli-protocol-unix): a command, then an unknown one whose complaint confirms that the
// first was carried out, so the sound comes on within a millisecond or so of the screen's
// change instead of the tens of milliseconds a pactl run takes. Prints one line a mark, times
// in wall-clock microseconds:
//   MARK <n> <x> <y> <switch asked> <switch confirmed> <painted>
// (x y: where the mark put the pointer, 0 0 where it does not move it).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>

extern char** environ;

namespace capture_sync {

inline std::int64_t wallMicros() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

inline void sleepMicros(std::int64_t micros) {
    if (micros > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
    }
}

// pacmd with its standard input and output piped to us.
class SoundSwitch {
public:
    bool start() {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        char program[] = "pacmd";
        char* argv[] = {program, nullptr};
        const int failed = posix_spawnp(&pid_, "pacmd", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        return failed == 0;
    }

    ~SoundSwitch() {
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Sets the source's mute and returns once the server has done it.
    bool mute(const std::string& source, bool muted) {
        ++serial_;
        const std::string marker = "confirm-" + std::to_string(serial_);
        const std::string commands = "set-source-mute " + source + (muted ? " 1\n" : " 0\n") + marker + "\n";
        if (write(to_, commands.data(), commands.size()) != static_cast<ssize_t>(commands.size())) {
            return false;
        }
        while (true) {
            const auto newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                const std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                if (line.find(marker) != std::string::npos) {
                    return true;
                }
                if (!line.empty() && line.find("confirm-") == std::string::npos) {
                    std::fprintf(stderr, "pacmd: %s\n", line.c_str());
                }
                continue;
            }
            char chunk[512];
            const ssize_t n = read(from_, chunk, sizeof chunk);
            if (n <= 0) {
                return false;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = 0;
    int to_ = -1;
    int from_ = -1;
    int serial_ = 0;
    std::string buffer_;
};

// What the driver has said so far, and when we first read each word.
struct DriverState {
    std::int64_t capturing = 0;
    std::int64_t paused = 0;
    std::int64_t resumed = 0;
    bool ended = false;
};

inline void readDriver(const char* path, DriverState& s) {
    std::ifstream log(path);
    std::string line;
    const std::int64_t now = wallMicros();
    while (std::getline(log, line)) {
        const std::string word = line.substr(0, line.find(' '));
        if (word == "CAPTURING" && s.capturing == 0) s.capturing = now;
        if (word == "PAUSED" && s.paused == 0) s.paused = now;
        if (word == "RESUMED" && s.resumed == 0) s.resumed = now;
        if (word == "STOPPING" || word == "STOPPED" || word == "ERROR") s.ended = true;
    }
}

// How a mark changes the screen: `on` makes mark n's change (returning where it put the
// pointer) and returns once it is on the screen's way; `off` changes it back. False: the
// screen cannot be changed any more.
struct Screen {
    std::function<bool(int n, std::pair<int, int>* place)> on;
    std::function<bool()> off;
};

// The marks of one take, with the program's arguments from SOURCE on (argv[2]...):
//   SOURCE DRIVER_LOG DRIVER_START PAUSE_AT_MS STOP_AT_MS [PERIOD_MS ON_MS]
inline int runMarks(int argc, char** argv, Screen& screen) {
    const char* source = argv[2];
    const char* driverLog = argv[3];
    const auto driverStart = static_cast<std::int64_t>(std::atof(argv[4]) * 1e6);
    const std::int64_t pauseAt = driverStart + std::atoll(argv[5]) * 1000;
    const std::int64_t stopAt = driverStart + std::atoll(argv[6]) * 1000;
    const std::int64_t period = (argc > 7 ? std::atoll(argv[7]) : 2000) * 1000;
    const std::int64_t on = (argc > 8 ? std::atoll(argv[8]) : 400) * 1000;
    // Kept clear before the pause is asked and after the driver says it resumed.
    constexpr std::int64_t margin = 700'000;

    SoundSwitch sound;
    if (!sound.start() || !sound.mute(source, true)) {
        std::fprintf(stderr, "cannot switch %s through pacmd\n", source);
        return 1;
    }
    screen.off();

    DriverState driver;
    std::int64_t next = 0;
    int n = 0;
    while (true) {
        readDriver(driverLog, driver);
        const std::int64_t now = wallMicros();
        if (driver.ended || now + on + margin > stopAt) {
            break;
        }
        const bool recording = driver.capturing != 0 && (driver.paused == 0 || driver.resumed != 0);
        if (!recording) {
            next = 0;
            sleepMicros(20'000);
            continue;
        }
        if (next == 0) {
            // Well into each stretch: on a starved computer the grabber takes no picture for
            // up to about two seconds while the encoder starts.
            next = std::max(driver.resumed, driver.capturing) + 2'500'000;
        }
        if (now < next) {
            sleepMicros(std::min<std::int64_t>(next - now, 20'000));
            continue;
        }
        next += period;
        if (driver.paused == 0 && now + on + margin > pauseAt) {
            continue;  // too near the pause
        }
        ++n;
        const std::int64_t asked = wallMicros();
        if (!sound.mute(source, false)) {
            std::fprintf(stderr, "pacmd went away\n");
            return 1;
        }
        const std::int64_t confirmed = wallMicros();
        std::pair<int, int> place{0, 0};
        if (!screen.on(n, &place)) {
            std::fprintf(stderr, "the screen cannot be changed\n");
            return 1;
        }
        const std::int64_t painted = wallMicros();
        std::printf("MARK %d %d %d %lld %lld %lld\n", n, place.first, place.second, static_cast<long long>(asked),
                    static_cast<long long>(confirmed), static_cast<long long>(painted));
        std::fflush(stdout);
        sleepMicros(on - (wallMicros() - painted));
        screen.off();
        sound.mute(source, true);
    }
    screen.off();
    sound.mute(source, true);
    return 0;
}

}  // namespace capture_sync
