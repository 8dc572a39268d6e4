// Marks for the sync benchmark (bench/capture_sync --wayland) on the headless sway desktop of
// the Wayland tests: each mark switches to another workspace, so that a plain grey window of
// ours replaces the animated one, and back to the animated window's workspace after it (see
// capture_sync_marks.h for when marks are made and what is printed). The switch goes through
// sway's own IPC socket ($SWAYSOCK), kept open: a mark's change is on its way to the screen
// when sway answers, a fraction of a millisecond after it was asked, instead of the tens of
// milliseconds a swaymsg run takes. sway shows it with its output's next frame, up to a
// frame period after its answer: our window asks, before each switch, to be told of the
// first frame it is drawn in (a frame callback, which sway answers with that frame's time,
// taken just before it draws, in whole milliseconds: up to about a millisecond before the
// frame's commit, the moment the portal stamps its copy with; presentation feedback would be
// exact, but sway 1.7 sent none for this window, hidden when it committed), and that moment,
// when the desktop showed the mark, is printed once the mark is over, after its own line:
//   SHOWN <n> <wall-clock microseconds>      (SHOWN <n> - when the compositor did not say)
// Run inside the desktop's session (wayland_stack.sh).
//
//   bench_capture_sync_wayland_marks - SOURCE DRIVER_LOG DRIVER_START PAUSE_AT_MS STOP_AT_MS [PERIOD_MS ON_MS]
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture_sync_marks.h"
#include "xdg-shell-client-protocol.h"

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

// A window filled with the desktop's grey, on the workspace the marks switch to, that learns
// when the compositor next draws it.
class MarkWindow {
public:
    ~MarkWindow() {
        for (wl_buffer* b : buffers_) {
            if (b != nullptr) {
                wl_buffer_destroy(b);
            }
        }
        if (display_ != nullptr) {
            wl_display_disconnect(display_);
        }
    }

    // Connects and maps the window; the caller has the marks' workspace focused meanwhile.
    bool open() {
        display_ = wl_display_connect(nullptr);
        if (display_ == nullptr) {
            return false;
        }
        wl_registry* registry = wl_display_get_registry(display_);
        wl_registry_add_listener(registry, &registryListener, this);
        wl_display_roundtrip(display_);
        if (compositor_ == nullptr || shm_ == nullptr || wm_ == nullptr) {
            return false;
        }
        surface_ = wl_compositor_create_surface(compositor_);
        xdg_surface* xdg = xdg_wm_base_get_xdg_surface(wm_, surface_);
        xdg_surface_add_listener(xdg, &xdgSurfaceListener, this);
        xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdg);
        xdg_toplevel_set_app_id(toplevel, "quorvane-sync-marks");
        wl_surface_commit(surface_);
        while (!configured_) {
            if (wl_display_dispatch(display_) < 0) {
                return false;
            }
        }
        return makeBuffers() && show() && wl_display_roundtrip(display_) >= 0;
    }

    // Asks to be told when the compositor next draws the window (the same grey again).
    bool show() {
        shown_ = 0;
        wl_callback* frame = wl_surface_frame(surface_);
        wl_callback_add_listener(frame, &frameListener, this);
        next_ ^= 1;
        wl_surface_attach(surface_, buffers_[next_], 0, 0);
        wl_surface_damage_buffer(surface_, 0, 0, width_, height_);
        wl_surface_commit(surface_);
        return wl_display_flush(display_) >= 0;
    }

    // When the window was last drawn after show(), in wall-clock microseconds; 0 when the
    // compositor did not say (yet).
    std::int64_t shown() {
        wl_display_roundtrip(display_);
        return shown_;
    }

private:
    bool makeBuffers() {
        const int stride = width_ * 4;
        const std::size_t size = static_cast<std::size_t>(stride) * height_;
        const int fd = memfd_create("quorvane-sync-marks", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(size * 2)) != 0) {
            return false;
        }
        void* pixels = mmap(nullptr, size * 2, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (pixels == MAP_FAILED) {
            close(fd);
            return false;
        }
        // Well inside the grey the benchmark looks for (every channel 24...104).
        auto* p = static_cast<std::uint32_t*>(pixels);
        std::fill(p, p + size / 2, 0xff404040u);
        munmap(pixels, size * 2);
        wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(size * 2));
        for (int i = 0; i < 2; ++i) {
            buffers_[i] = wl_shm_pool_create_buffer(pool, static_cast<std::int32_t>(size) * i, width_, height_, stride,
                                                    WL_SHM_FORMAT_XRGB8888);
        }
        wl_shm_pool_destroy(pool);
        close(fd);
        return true;
    }

    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
        auto* self = static_cast<MarkWindow*>(data);
        if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
            self->compositor_ = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
        } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
            self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
            self->wm_ = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
            xdg_wm_base_add_listener(self->wm_, &wmListener, self);
        }
    }
    static void globalRemove(void*, wl_registry*, std::uint32_t) {}
    static void ping(void*, xdg_wm_base* wm, std::uint32_t serial) { xdg_wm_base_pong(wm, serial); }
    static void configure(void* data, xdg_surface* xdg, std::uint32_t serial) {
        xdg_surface_ack_configure(xdg, serial);
        static_cast<MarkWindow*>(data)->configured_ = true;
    }
    // The frame's time: the monotonic clock's milliseconds, wrapped at 32 bits.
    static void done(void* data, wl_callback* callback, std::uint32_t milliseconds) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const auto nowMilliseconds = static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000);
        const std::int64_t nowMicros = static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
        const std::int64_t ago = nowMicros - (nowMicros / 1000 - static_cast<std::uint32_t>(nowMilliseconds - milliseconds)) * 1000;
        static_cast<MarkWindow*>(data)->shown_ = capture_sync::wallMicros() - ago;
        wl_callback_destroy(callback);
    }

    static constexpr wl_registry_listener registryListener{&global, &globalRemove};
    static constexpr xdg_wm_base_listener wmListener{&ping};
    static constexpr xdg_surface_listener xdgSurfaceListener{&configure};
    static constexpr wl_callback_listener frameListener{&done};

    wl_display* display_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    xdg_wm_base* wm_ = nullptr;
    wl_surface* surface_ = nullptr;
    wl_buffer* buffers_[2] = {nullptr, nullptr};
    int next_ = 0;
    // The output's size (the window is tiled over all of it).
    int width_ = 640;
    int height_ = 360;
    bool configured_ = false;
    std::int64_t shown_ = 0;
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
    // The window is mapped on the workspace focused meanwhile.
    MarkWindow window;
    if (!sway.run("workspace 2") || !window.open()) {
        std::fprintf(stderr, "cannot show the marks' window\n");
        return 1;
    }
    int shown = 0;
    capture_sync::Screen screen{[&](int n, std::pair<int, int>*) {
                                    shown = n;
                                    return window.show() && sway.run("workspace 2");
                                },
                                [&] {
                                    if (shown != 0) {
                                        const std::int64_t at = window.shown();
                                        if (at != 0) {
                                            std::printf("SHOWN %d %lld\n", shown, static_cast<long long>(at));
                                        } else {
                                            std::printf("SHOWN %d -\n", shown);
                                        }
                                        std::fflush(stdout);
                                        shown = 0;
                                    }
                                    return sway.run("workspace 1");
                                }};
    return capture_sync::runMarks(argc, argv, screen);
}
