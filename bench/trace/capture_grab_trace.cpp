// A tracer for the sync benchmark, loaded into ffmpeg with LD_PRELOAD: for every picture
// x11grab takes it writes when x11grab read the clock for the picture's stamp, when it asked
// the X server for the picture (MIT-SHM GetImage) and when it had the answer, in wall-clock
// microseconds, one "stamp|send|reply <time>" line each, to "$GRAB_TRACE.<pid>". It tells
// how far a picture's stamp is from the moment the server copied the screen: the copy is
// made between the asking and the answer.
//   GRAB_TRACE=/tmp/grabs LD_PRELOAD=build/bench/bench_capture_grab_trace.so bench/capture_sync 1 --keep DIR
// (only ffmpeg's x11grab calls these functions; everything else started meanwhile is untouched).
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" {
// The few XCB types the traced calls pass through, as libxcb-shm declares them.
struct xcb_shm_get_image_cookie_t {
    unsigned int sequence;
};
struct xcb_connection_t;
struct xcb_generic_error_t;
struct xcb_shm_get_image_reply_t;
}

namespace {

int traceFd = -1;
// Set on the thread that grabs: x11grab's stamps are the clock readings of that thread only.
thread_local bool grabbing = false;

std::int64_t wallMicros() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

void trace(const char* what, std::int64_t micros) {
    if (traceFd < 0) {
        const char* base = getenv("GRAB_TRACE");
        if (base == nullptr) {
            return;
        }
        char path[4096];
        std::snprintf(path, sizeof path, "%s.%d", base, static_cast<int>(getpid()));
        traceFd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (traceFd < 0) {
            return;
        }
    }
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%s %lld\n", what, static_cast<long long>(micros));
    if (write(traceFd, line, static_cast<std::size_t>(n)) != n) {
        // A lost line only thins the trace.
    }
}

template <typename F>
F next(F& cached, const char* name) {
    if (cached == nullptr) {
        cached = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    }
    return cached;
}

}  // namespace

extern "C" {

std::int64_t av_gettime() {
    const std::int64_t now = wallMicros();
    if (grabbing) {
        trace("stamp", now);
    }
    return now;
}

xcb_shm_get_image_cookie_t xcb_shm_get_image(xcb_connection_t* c, uint32_t drawable, int16_t x, int16_t y,
                                             uint16_t width, uint16_t height, uint32_t planes, uint8_t format,
                                             uint32_t segment, uint32_t offset) {
    using Real = xcb_shm_get_image_cookie_t (*)(xcb_connection_t*, uint32_t, int16_t, int16_t, uint16_t, uint16_t,
                                                uint32_t, uint8_t, uint32_t, uint32_t);
    static Real real = nullptr;
    grabbing = true;
    trace("send", wallMicros());
    return next(real, "xcb_shm_get_image")(c, drawable, x, y, width, height, planes, format, segment, offset);
}

xcb_shm_get_image_reply_t* xcb_shm_get_image_reply(xcb_connection_t* c, xcb_shm_get_image_cookie_t cookie,
                                                   xcb_generic_error_t** error) {
    using Real = xcb_shm_get_image_reply_t* (*)(xcb_connection_t*, xcb_shm_get_image_cookie_t, xcb_generic_error_t**);
    static Real real = nullptr;
    xcb_shm_get_image_reply_t* reply = next(real, "xcb_shm_get_image_reply")(c, cookie, error);
    trace("reply", wallMicros());
    return reply;
}

}  // extern "C"
