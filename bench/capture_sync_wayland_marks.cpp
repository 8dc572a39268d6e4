// Marks for the sync benchmark (bench/capture_sync --wayland) on the headless sway desktop of
// the Wayland tests: each mark switches to an empty workspace, so that the desktop's grey
// replaces the animated window, and back to the window's workspace after it (see
// capture_sync_marks.h for when marks are made and what is printed). The switch goes through
// sway's own IPC socket ($SWAYSOCK), kept open: a mark's change is on its way to the screen
// when sway answers, a fraction of a millisecond after it was asked, instead of the tens of
// milliseconds a swaymsg run takes. Run inside the desktop's session (wayland_stack.sh).
//
//   bench_capture_sync_wayland_marks - SOURCE DRIVER_LOG DRIVER_START PAUSE_AT_MS STOP_AT_MS [PERIOD_MS ON_MS]
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture_sync_marks.h"

namespace {

// sway's IPC: "i3-ipc", the payload's length and the message's type (native byte order),
// the payload; each command answered with a JSON list of results.
class SwayIpc {
public:
    bool open(const char* path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd_ < 0 || std::strlen(path) >= sizeof(address.sun_path)) {
            return false;
        }
        std::strcpy(address.sun_path, path);
        return ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }

    ~SwayIpc() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    // Runs a command; true once sway has carried it out.
    bool run(const std::string& command) {
        constexpr std::uint32_t runCommand = 0;
        std::string message = "i3-ipc";
        const auto length = static_cast<std::uint32_t>(command.size());
        message.append(reinterpret_cast<const char*>(&length), 4);
        message.append(reinterpret_cast<const char*>(&runCommand), 4);
        message += command;
        if (::write(fd_, message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
            return false;
        }
        char head[14];
        if (!readAll(head, sizeof head) || std::memcmp(head, "i3-ipc", 6) != 0) {
            return false;
        }
        std::uint32_t size = 0;
        std::memcpy(&size, head + 6, 4);
        std::string reply(size, '\0');
        if (!readAll(reply.data(), reply.size())) {
            return false;
        }
        if (reply.find("\"success\": true") == std::string::npos && reply.find("\"success\":true") == std::string::npos) {
            std::fprintf(stderr, "sway: %s: %s\n", command.c_str(), reply.c_str());
            return false;
        }
        return true;
    }

private:
    bool readAll(char* into, std::size_t size) {
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::read(fd_, into + done, size - done);
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s - SOURCE DRIVER_LOG DRIVER_START PAUSE_AT_MS STOP_AT_MS [PERIOD_MS ON_MS]\n",
                     argv[0]);
        return 2;
    }
    const char* socket = std::getenv("SWAYSOCK");
    SwayIpc sway;
    if (socket == nullptr || !sway.open(socket)) {
        std::fprintf(stderr, "cannot reach sway's IPC socket (SWAYSOCK %s)\n", socket != nullptr ? socket : "unset");
        return 1;
    }
    capture_sync::Screen screen{[&](int, std::pair<int, int>*) { return sway.run("workspace 2"); },
                                [&] { return sway.run("workspace 1"); }};
    return capture_sync::runMarks(argc, argv, screen);
}
