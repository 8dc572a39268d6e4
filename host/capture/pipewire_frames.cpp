/*
 * Receives pictures and cursor positions from a PipeWire video stream and passes them on with
 * wall-clock times. start() connects; from then on PipeWire's thread calls paramChanged() when a
 * format is agreed and process() when buffers wait. process() sends the newest buffer's pixels
 * through picture() into pipe_, and the cursor's position through cursorMoved() to a callback.
 * mutex_ guards the format, rectangles, last cursor and callbacks, which that thread shares with
 * the callers. Pictures are dropped until formatChanged() has settled a size and a pixel format.
 */
#include "host/capture/pipewire_frames.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host {

namespace {

constexpr std::size_t cursorMetaSize(int w, int h) {
    return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + static_cast<std::size_t>(w) * h * 4;
}

std::int64_t clockMicros(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// The letters give the bytes in memory order, an unused x byte becoming 0. A format outside the
// list gives an empty name, with which formatChanged() sets no pipe format and picture() drops the
// pixels.
QString ffmpegFormat(spa_video_format f) {
    switch (f) {
    case SPA_VIDEO_FORMAT_BGRx: return QStringLiteral("bgr0");
    case SPA_VIDEO_FORMAT_BGRA: return QStringLiteral("bgra");
    case SPA_VIDEO_FORMAT_RGBx: return QStringLiteral("rgb0");
    case SPA_VIDEO_FORMAT_RGBA: return QStringLiteral("rgba");
    case SPA_VIDEO_FORMAT_xRGB: return QStringLiteral("0rgb");
    case SPA_VIDEO_FORMAT_xBGR: return QStringLiteral("0bgr");
    case SPA_VIDEO_FORMAT_ARGB: return QStringLiteral("argb");
    case SPA_VIDEO_FORMAT_ABGR: return QStringLiteral("abgr");
    default: return {};
    }
}

}  // namespace

struct PipeWireFrames::Impl {
    PipeWireFrames* owner = nullptr;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    QString error;

    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
        static_cast<Impl*>(data)->paramChanged(id, param);
    }
    static void onProcess(void* data) { static_cast<Impl*>(data)->process(); }
    // Unconnected counts as gone just as an error does. stateChanged() decides whether to report
    // it, since stop() also leaves the stream unconnected.
    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* self = static_cast<Impl*>(data);
        if (state == PW_STREAM_STATE_ERROR && error != nullptr) {
            self->error = QString::fromUtf8(error);
        }
        self->owner->stateChanged(state == PW_STREAM_STATE_STREAMING,
                                  state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED);
    }

    void paramChanged(uint32_t id, const spa_pod* param) {
        if (param == nullptr || id != SPA_PARAM_Format) {
            return;
        }
        uint32_t mediaType = 0;
        uint32_t mediaSubtype = 0;
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
            mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
            return;
        }
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) {
            return;
        }
        owner->formatChanged(ffmpegFormat(info.format), QSize(static_cast<int>(info.size.width),
                                                              static_cast<int>(info.size.height)));
        // The pods are built inside this stack buffer and params points into it, so they must be
        // handed over before the function returns.
        std::uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const spa_pod* params[3];
        // Asks for 4 buffers, accepting 2 to 8, in plain or file-backed shared memory, because
        // picture() copies the pixels with the CPU.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
        params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
            SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(static_cast<int>(cursorMetaSize(64, 64)), static_cast<int>(cursorMetaSize(1, 1)),
                                     static_cast<int>(cursorMetaSize(256, 256)))));
        pw_stream_update_params(stream, params, 3);
    }

    // Uses the last waiting buffer and gives older ones back unread: with A, B and C queued, A and
    // B return at once. A dequeued buffer must be queued again on every way out, or the stream
    // runs out of buffers.
    void process() {
        pw_buffer* newest = nullptr;
        while (pw_buffer* next = pw_stream_dequeue_buffer(stream)) {
            if (newest != nullptr) {
                pw_stream_queue_buffer(stream, newest);
            }
            newest = next;
        }
        if (newest == nullptr) {
            return;
        }
        spa_buffer* buffer = newest->buffer;
        std::int64_t taken = clockMicros(CLOCK_REALTIME);
        if (auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buffer, SPA_META_Header,
                                                                                    sizeof(spa_meta_header)))) {
            if ((header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0) {
                pw_stream_queue_buffer(stream, newest);
                return;
            }
            // PipeWire stamps with the monotonic clock; the capture's times are the wall clock.
            const std::int64_t age = clockMicros(CLOCK_MONOTONIC) - header->pts / 1000;
            // Moves the time back by the picture's age: a stamp of 4,980,000,000 ns read at
            // 5,000,000 µs makes taken 20,000 µs earlier. With no stamp, one in the future or one
            // at least a second old, the present time stays.
            if (header->pts > 0 && age >= 0 && age < 1'000'000) {
                taken -= age;
            }
        }
        // Handled apart from the pixels, because a buffer may bring a moved cursor and no picture.
        // cursorSeen_ is set even when the entry holds no valid cursor.
        if (auto* cursor = static_cast<spa_meta_cursor*>(
                spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
            owner->cursorSeen_ = true;
            if (spa_meta_cursor_is_valid(cursor)) {
                owner->cursorMoved(Cursor{taken, cursor->position.x, cursor->position.y, true});
            }
        }
        const spa_data& d = buffer->datas[0];
        if (buffer->n_datas > 0 && d.data != nullptr && d.chunk != nullptr && d.chunk->size > 0 &&
            (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0) {
            const int stride = d.chunk->stride > 0 ? d.chunk->stride : 0;
            owner->picture(taken, static_cast<const std::uint8_t*>(d.data) + d.chunk->offset, stride, d.chunk->size);
        }
        // Given back after picture() has returned, as PipeWire may write into the buffer from here
        // on.
        pw_stream_queue_buffer(stream, newest);
    }
};

namespace {
const pw_stream_events streamEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = &PipeWireFrames::Impl::onStateChanged;
    e.param_changed = &PipeWireFrames::Impl::onParamChanged;
    e.process = &PipeWireFrames::Impl::onProcess;
    return e;
}();
}  // namespace

std::int64_t PipeWireFrames::realtimeMicros() { return clockMicros(CLOCK_REALTIME); }

// Works on a duplicate of the descriptor, so the caller keeps its own; a negative one or a failed
// copy leaves -1 for start() to report. fps_ must stay declared before pipe_, which is built with
// the value already raised to at least 1.
PipeWireFrames::PipeWireFrames(int remoteFd, std::uint32_t node, int fps, QRect crop, QString fifoPath)
    : impl_(std::make_unique<Impl>()),
      fd_(remoteFd >= 0 ? fcntl(remoteFd, F_DUPFD_CLOEXEC, 3) : -1),
      node_(node),
      fps_(std::max(1, fps)),
      crop_(crop),
      pipe_(std::move(fifoPath), fps_) {
    impl_->owner = this;
}

PipeWireFrames::~PipeWireFrames() {
    stop();
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void PipeWireFrames::setCursorCallback(std::function<void(const Cursor&)> callback) {
    std::lock_guard lock(mutex_);
    cursorCallback_ = std::move(callback);
}

// A failure on the way leaves what was already made for stop() to release. True means the
// connection was requested; the format and pictures arrive later on PipeWire's thread.
bool PipeWireFrames::start(QString* failure) {
    pw_init(nullptr, nullptr);
    if (fd_ < 0) {
        *failure = QStringLiteral("no PipeWire connection from the portal");
        return false;
    }
    if (!pipe_.start(failure)) {
        return false;
    }
    Impl& p = *impl_;
    p.loop = pw_thread_loop_new("quorvane-screen", nullptr);
    p.context = pw_context_new(pw_thread_loop_get_loop(p.loop), nullptr, 0);
    if (p.context == nullptr || pw_thread_loop_start(p.loop) < 0) {
        *failure = QStringLiteral("PipeWire did not start");
        return false;
    }
    pw_thread_loop_lock(p.loop);
    // The core owns the descriptor it is given.
    p.core = pw_context_connect_fd(p.context, fd_, nullptr, 0);
    // Cleared before the result is checked: a failed connect closes the descriptor too, and the
    // destructor must not close that number again.
    fd_ = -1;
    if (p.core == nullptr) {
        pw_thread_loop_unlock(p.loop);
        *failure = QStringLiteral("cannot connect to PipeWire: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    p.stream = pw_stream_new(p.core, "quorvane-screen",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    pw_stream_add_listener(p.stream, &p.listener, &streamEvents, &p);
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_rectangle size{1920, 1080};
    spa_rectangle minSize{1, 1};
    spa_rectangle maxSize{16384, 16384};
    spa_fraction rate{static_cast<uint32_t>(fps_), 1};
    spa_fraction minRate{0, 1};
    spa_fraction maxRate{1000, 1};
    const spa_pod* params[1];
    // The first format is the default and is repeated among the eight choices, hence 9. All eight
    // take 4 bytes a pixel, which the offsets in picture() depend on.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                               SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_ABGR),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)));
    // MAP_BUFFERS makes file-backed buffers readable through d.data. Without RT_PROCESS, process()
    // runs on the loop's thread and not the realtime one, so it may lock and copy.
    const int connected = pw_stream_connect(
        p.stream, PW_DIRECTION_INPUT, node_,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    pw_thread_loop_unlock(p.loop);
    if (connected < 0) {
        *failure = QStringLiteral("cannot connect to the screen's stream: %1").arg(QString::fromLocal8Bit(strerror(-connected)));
        return false;
    }
    return true;
}

// Must not be called on PipeWire's thread, from a callback for instance, because stopping the loop
// waits for that thread.
void PipeWireFrames::stop() {
    // Set before the teardown, so the stream's last state changes are not reported as an end.
    stopping_ = true;
    if (impl_->loop != nullptr) {
        // With the thread gone no callback can run beside the teardown, which releases the stream
        // before the core, context and loop it depends on.
        pw_thread_loop_stop(impl_->loop);
        if (impl_->stream != nullptr) {
            pw_stream_destroy(impl_->stream);
            impl_->stream = nullptr;
        }
        if (impl_->core != nullptr) {
            pw_core_disconnect(impl_->core);
            impl_->core = nullptr;
        }
        if (impl_->context != nullptr) {
            pw_context_destroy(impl_->context);
            impl_->context = nullptr;
        }
        pw_thread_loop_destroy(impl_->loop);
        impl_->loop = nullptr;
    }
    pipe_.stop();
}

QSize PipeWireFrames::outputSize() const {
    std::lock_guard lock(mutex_);
    return output_;
}

QRect PipeWireFrames::sourceRect() const {
    std::lock_guard lock(mutex_);
    return source_;
}

QString PipeWireFrames::pixelFormat() const {
    std::lock_guard lock(mutex_);
    return format_;
}

void PipeWireFrames::formatChanged(const QString& format, QSize streamSize) {
    std::lock_guard lock(mutex_);
    streamSize_ = streamSize;
    // The picture written keeps its first size and format (the encoder was told them): a
    // resized stream is cropped or padded into it.
    if (!output_.isEmpty()) {
        return;
    }
    format_ = format;
    // A crop of 801 by 601 at (100, 50) in a 1920 by 1080 stream gives an output of 800 by 600
    // from that corner, both sides rounded down to even. source_ takes the same size, so pixels
    // are copied one to one.
    source_ = crop_.isEmpty() ? QRect(QPoint(0, 0), streamSize) : crop_.intersected(QRect(QPoint(0, 0), streamSize));
    output_ = QSize(source_.width() & ~1, source_.height() & ~1);
    source_.setSize(output_);
    if (!format_.isEmpty() && !output_.isEmpty()) {
        pipe_.setFormat(output_, format_);
    }
}

void PipeWireFrames::picture(std::int64_t realtimeMicros, const std::uint8_t* data, int stride, std::uint32_t size) {
    QSize stream;
    QRect source;
    {
        std::lock_guard lock(mutex_);
        if (output_.isEmpty() || format_.isEmpty()) {
            return;
        }
        stream = streamSize_;
        source = source_;
    }
    if (stride <= 0) {
        stride = stream.width() * 4;
    }
    // Keeps the copy inside the present stream: for 800 by 600 at (100, 50) and a stream shrunk to
    // 640 by 400, rows is 350 and rowBytes is 540 * 4 = 2160.
    const int rows = std::min<int>(source.height(), std::max(0, stream.height() - source.y()));
    const int rowBytes = std::max(0, std::min(source.width(), stream.width() - source.x())) * 4;
    pipe_.update(realtimeMicros, [&](std::uint8_t* pixels) {
        for (int y = 0; y < rows; ++y) {
            const std::size_t from = static_cast<std::size_t>(source.y() + y) * stride + source.x() * 4;
            // Offsets grow with y, so once one row would pass the end of the data, the later ones
            // would too.
            if (from + rowBytes > size) {
                break;
            }
            std::memcpy(pixels + static_cast<std::size_t>(y) * source.width() * 4, data + from, rowBytes);
        }
    });
}

void PipeWireFrames::endReader() { pipe_.endReader(); }

void PipeWireFrames::acceptReader() { pipe_.acceptReader(); }

void PipeWireFrames::setEndedCallback(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    endedCallback_ = std::move(callback);
}

void PipeWireFrames::stateChanged(bool streaming, bool gone) {
    if (streaming) {
        streaming_ = true;
    }
    // The exchange comes last, so ended_ is not used up by a state change that the earlier tests
    // turn away, such as one before streaming began.
    if (!gone || !streaming_.load() || stopping_.load() || ended_.exchange(true)) {
        return;
    }
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        // Copied here and called after unlocking, so the callback may use methods that take
        // mutex_.
        callback = endedCallback_;
    }
    if (callback) {
        callback();
    }
}

void PipeWireFrames::cursorMoved(const Cursor& cursor) {
    std::function<void(const Cursor&)> callback;
    {
        std::lock_guard lock(mutex_);
        // Drops a repeated position. A last time of 0 means none was stored yet, so a first cursor
        // at (0, 0) still gets through.
        if (cursor.x == lastCursor_.x && cursor.y == lastCursor_.y && lastCursor_.realtimeMicros != 0) {
            return;
        }
        lastCursor_ = cursor;
        callback = cursorCallback_;
    }
    if (callback) {
        callback(cursor);
    }
}

}  // namespace host
