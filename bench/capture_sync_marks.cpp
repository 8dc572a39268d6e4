// Marks for the sync benchmark (run by the script bench/capture_sync): every PERIOD_MS the
// tone's source is unmuted and, at once after the sound server has confirmed it, the pointer
// moves to a place of the mark's own and the screen turns white in one flush to the X server;
// ON_MS later the screen turns black, the pointer goes back to the corner and the tone is
// muted. A mark is made only while the driver records (its lines, read from DRIVER_LOG, say
// "CAPTURING" and, after a pause, "RESUMED"), never within a margin of the pause the driver
// was told to make at PAUSE_AT_MS after DRIVER_START (wall-clock seconds), nor after
// STOP_AT_MS. Ends when the driver says "STOPPING" or "ERROR", or at STOP_AT_MS.
//
//   bench_capture_sync_marks DISPLAY SOURCE DRIVER_LOG DRIVER_START PAUSE_AT_MS STOP_AT_MS [PERIOD_MS ON_MS]
//
// The switch goes through one pacmd kept open (the sound server's command interface): a
// command, then an unknown one whose complaint confirms that the first was carried out, so
// the sound comes on within a millisecond or so of the paint instead of the tens of
// milliseconds a pactl run takes. Prints one line a mark, times in wall-clock microseconds:
//   MARK <n> <x> <y> <switch asked> <switch confirmed> <painted>
#include <X11/Xlib.h>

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
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

std::int64_t wallMicros() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

void sleepMicros(std::int64_t micros) {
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

void readDriver(const char* path, DriverState& s) {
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

void paint(Display* display, unsigned long rgb, int x, int y) {
    const Window root = DefaultRootWindow(display);
    XWarpPointer(display, None, root, 0, 0, 0, 0, x, y);
    XSetWindowBackground(display, root, rgb);
    XClearWindow(display, root);
    XSync(display, False);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr,
                     "usage: %s DISPLAY SOURCE DRIVER_LOG DRIVER_START PAUSE_AT_MS STOP_AT_MS [PERIOD_MS ON_MS]\n",
                     argv[0]);
        return 2;
    }
    const char* source = argv[2];
    const char* driverLog = argv[3];
    const auto driverStart = static_cast<std::int64_t>(std::atof(argv[4]) * 1e6);
    const std::int64_t pauseAt = driverStart + std::atoll(argv[5]) * 1000;
    const std::int64_t stopAt = driverStart + std::atoll(argv[6]) * 1000;
    const std::int64_t period = (argc > 7 ? std::atoll(argv[7]) : 2000) * 1000;
    const std::int64_t on = (argc > 8 ? std::atoll(argv[8]) : 400) * 1000;
    // Kept clear before the pause is asked and after the driver says it resumed.
    constexpr std::int64_t margin = 700'000;

    Display* display = XOpenDisplay(argv[1]);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open display %s\n", argv[1]);
        return 1;
    }
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    SoundSwitch sound;
    if (!sound.start() || !sound.mute(source, true)) {
        std::fprintf(stderr, "cannot switch %s through pacmd\n", source);
        return 1;
    }
    paint(display, 0x000000, 2, 2);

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
        // Each mark's own place, along a diagonal away from the corner the pointer rests in.
        const int x = 40 + (n * 37) % std::max(1, width - 80);
        const int y = 40 + (n * 23) % std::max(1, height - 80);
        const std::int64_t asked = wallMicros();
        if (!sound.mute(source, false)) {
            std::fprintf(stderr, "pacmd went away\n");
            return 1;
        }
        const std::int64_t confirmed = wallMicros();
        paint(display, 0xffffff, x, y);
        const std::int64_t painted = wallMicros();
        std::printf("MARK %d %d %d %lld %lld %lld\n", n, x, y, static_cast<long long>(asked),
                    static_cast<long long>(confirmed), static_cast<long long>(painted));
        std::fflush(stdout);
        sleepMicros(on - (wallMicros() - painted));
        paint(display, 0x000000, 2, 2);
        sound.mute(source, true);
    }
    paint(display, 0x000000, 2, 2);
    sound.mute(source, true);
    XCloseDisplay(display);
    return 0;
}
