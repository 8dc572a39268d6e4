// A tracer for the sync benchmark's takes on sway (bench/capture_sync --wayland with
// FRAMES_TRACE=<path>), loaded with LD_PRELOAD into every program of the desktop's session.
// It follows a picture from the compositor's output to our capture, one line an event, into
// "$FRAMES_TRACE.<program>.<pid>", times in microseconds of the monotonic clock (the clock of
// PipeWire's stamps and of the compositor's commits) and of the wall clock (the marks'):
//   commit <mono> <wall> <ok>         sway handed the output a new picture (wlr_output_commit)
//   dequeue <mono> <wall> <seq> <pts> <flags> <grey>
//                                     a PipeWire buffer was taken: the portal takes an empty
//                                     one to copy the screen into, our capture a full one
//   queue <mono> <wall> <seq> <pts> <flags> <grey>
//                                     a buffer was handed back: by the portal once filled, by
//                                     our capture once read
//   write <mono> <wall> <time>        our capture wrote a picture for the encoder, with that
//                                     time (wall-clock microseconds; PicturePipe's clusters)
// (pts in microseconds as the buffer's header carries it, so our capture's stamp for a buffer
// it takes is wall - (mono - pts); grey: 1 when the picture is the grey of the marks at
// 8 x 8 points, as the benchmark tells it). In the portal's own log
// (xdg-desktop-portal-wlr -l TRACE) the seconds-only time before each line becomes the
// monotonic clock's seconds with microseconds, so that its screen copies line up with the rest.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <pipewire/stream.h>
#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct wlr_output;

namespace {

std::int64_t micros(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

int traceFd() {
    static int fd = -2;
    if (fd == -2) {
        fd = -1;
        const char* base = std::getenv("FRAMES_TRACE");
        if (base == nullptr) {
            return fd;
        }
        char name[32] = "program";
        if (FILE* comm = std::fopen("/proc/self/comm", "re")) {
            if (std::fgets(name, sizeof name, comm) != nullptr) {
                name[std::strcspn(name, "\n")] = '\0';
            }
            std::fclose(comm);
        }
        char path[4096];
        std::snprintf(path, sizeof path, "%s.%s.%d", base, name, static_cast<int>(getpid()));
        fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    return fd;
}

void line(const char* text, int n) {
    const int fd = traceFd();
    if (fd >= 0 && n > 0 && write(fd, text, static_cast<std::size_t>(n)) != n) {
        // A lost line only thins the trace.
    }
}

// 1 where the picture is the desktop's grey (every channel 24...104) at 8 x 8 points.
int grey(const spa_buffer* buffer) {
    if (buffer == nullptr || buffer->n_datas == 0 || buffer->datas[0].data == nullptr || buffer->datas[0].chunk == nullptr) {
        return -1;
    }
    const spa_data& d = buffer->datas[0];
    const int stride = d.chunk->stride;
    if (stride <= 0 || d.chunk->size == 0) {
        return -1;
    }
    const auto* pixels = static_cast<const std::uint8_t*>(d.data) + d.chunk->offset;
    const std::uint32_t rows = d.chunk->size / static_cast<std::uint32_t>(stride);
    const std::uint32_t columns = static_cast<std::uint32_t>(stride) / 4;
    for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            const std::uint8_t* p = pixels + static_cast<std::size_t>(rows * (2 * y + 1) / 16) * stride +
                                    static_cast<std::size_t>(columns * (2 * x + 1) / 16) * 4;
            for (int c = 0; c < 3; ++c) {
                if (p[c] < 24 || p[c] > 104) {
                    return 0;
                }
            }
        }
    }
    return 1;
}

void bufferLine(const char* what, pw_buffer* b) {
    if (b == nullptr) {
        return;
    }
    std::uint64_t seq = 0;
    std::int64_t pts = 0;
    std::uint32_t flags = 0;
    if (auto* h = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(b->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        seq = h->seq;
        pts = h->pts / 1000;
        flags = h->flags;
    }
    char text[160];
    const int n = std::snprintf(text, sizeof text, "%s %lld %lld %llu %lld %u %d\n", what,
                                static_cast<long long>(micros(CLOCK_MONOTONIC)), static_cast<long long>(micros(CLOCK_REALTIME)),
                                static_cast<unsigned long long>(seq), static_cast<long long>(pts), flags, grey(b->buffer));
    line(text, n);
}

// A PicturePipe cluster: its id, its size in 8 bytes, then the timestamp element (0xE7, its
// size as one byte 0x80 | n, n bytes big-endian).
bool clusterTime(const iovec& part, std::int64_t* time) {
    const auto* p = static_cast<const std::uint8_t*>(part.iov_base);
    if (part.iov_len < 14 || std::memcmp(p, "\x1F\x43\xB6\x75", 4) != 0 || p[12] != 0xE7) {
        return false;
    }
    const int n = p[13] & 0x7f;
    if (n < 1 || n > 8 || part.iov_len < 14u + n) {
        return false;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < n; ++i) {
        value = value << 8 | p[14 + i];
    }
    *time = static_cast<std::int64_t>(value);
    return true;
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

pw_buffer* pw_stream_dequeue_buffer(pw_stream* stream) {
    static const auto real = next<pw_buffer* (*)(pw_stream*)>("pw_stream_dequeue_buffer");
    pw_buffer* b = real(stream);
    bufferLine("dequeue", b);
    return b;
}

int pw_stream_queue_buffer(pw_stream* stream, pw_buffer* buffer) {
    static const auto real = next<int (*)(pw_stream*, pw_buffer*)>("pw_stream_queue_buffer");
    bufferLine("queue", buffer);
    return real(stream, buffer);
}

ssize_t writev(int fd, const iovec* parts, int count) {
    static const auto real = next<ssize_t (*)(int, const iovec*, int)>("writev");
    for (int i = 0; i < count; ++i) {
        std::int64_t time = 0;
        if (clusterTime(parts[i], &time)) {
            char text[96];
            const int n = std::snprintf(text, sizeof text, "write %lld %lld %lld\n", static_cast<long long>(micros(CLOCK_MONOTONIC)),
                                        static_cast<long long>(micros(CLOCK_REALTIME)), static_cast<long long>(time));
            line(text, n);
        }
    }
    return real(fd, parts, count);
}

bool wlr_output_commit(wlr_output* output) {
    static const auto real = next<bool (*)(wlr_output*)>("wlr_output_commit");
    const bool ok = real(output);
    char text[96];
    const int n = std::snprintf(text, sizeof text, "commit %lld %lld %d\n", static_cast<long long>(micros(CLOCK_MONOTONIC)),
                                static_cast<long long>(micros(CLOCK_REALTIME)), ok ? 1 : 0);
    line(text, n);
    return ok;
}

// The portal's log stamps its lines with this format, to the second.
size_t strftime(char* s, size_t max, const char* format, const struct tm* tm) {
    static const auto real = next<size_t (*)(char*, size_t, const char*, const struct tm*)>("strftime");
    if (std::getenv("FRAMES_TRACE") != nullptr && std::strcmp(format, "%Y/%m/%d %H:%M:%S") == 0) {
        const std::int64_t now = micros(CLOCK_MONOTONIC);
        const int n = std::snprintf(s, max, "mono %lld.%06lld", static_cast<long long>(now / 1'000'000),
                                    static_cast<long long>(now % 1'000'000));
        return n > 0 && static_cast<size_t>(n) < max ? static_cast<size_t>(n) : 0;
    }
    return real(s, max, format, tm);
}
}
