// A stand-in for the desktop's screen-cast portal, for the Wayland capture tests where no
// compositor can cast (wlroots' portal needs a GPU render node): it answers the portal's
// requests as the desktop does and serves its "screen" as a PipeWire video stream of its
// own, an animated picture with the pointer going round a circle of radius 100 about
// (320, 180) in the stream's cursor metadata (when asked for metadata).
//
// With STAND_IN_CLOSE_AFTER_MS set, the desktop stops sharing that long after a Start: the
// session is closed and the stream goes.
//
// With STAND_IN_CANCEL set, the user closes the picker: Start answers "cancelled".
//
// With STAND_IN_WHITE_AFTER_MS set, the screen turns white that long after a Start, at the
// moment the source "tone.monitor" of the session's sound server is unmuted: sound and
// picture change together, for the A/V sync test.
//
// Prints "READY" once it owns the portal's name, and "RESTORE <token>" for every session that
// brought a kept permission.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QTimer>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The one picture size and rate on offer. The format, the buffer sizes, the drawing loops and the
// size told in Start all come from these, so they stay in step.
constexpr int width = 640;
constexpr int height = 360;
constexpr int fps = 30;

// Goes over D-Bus as a structure of two integers, "(ii)": the form of a stream's size and position
// properties.
struct IntPair {
    int a = 0;
    int b = 0;
};
QDBusArgument& operator<<(QDBusArgument& arg, const IntPair& p) {
    arg.beginStructure();
    arg << p.a << p.b;
    arg.endStructure();
    return arg;
}
// Reads the fields in the order the writer puts them. qDBusRegisterMetaType needs both operators
// for a type.
const QDBusArgument& operator>>(const QDBusArgument& arg, IntPair& p) {
    arg.beginStructure();
    arg >> p.a >> p.b;
    arg.endStructure();
    return arg;
}
// One element of Start's "streams" result, "(ua{sv})" on the bus: the PipeWire node to connect to
// and its properties.
struct StreamEntry {
    uint node = 0;
    QVariantMap props;
};
QDBusArgument& operator<<(QDBusArgument& arg, const StreamEntry& s) {
    arg.beginStructure();
    arg << s.node << s.props;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, StreamEntry& s) {
    arg.beginStructure();
    arg >> s.node >> s.props;
    arg.endStructure();
    return arg;
}

}  // namespace

// Declared at global scope, as the macro requires, so the unnamed namespace closes before it and
// opens again after. QVariant::fromValue further down relies on both declarations.
Q_DECLARE_METATYPE(IntPair)
Q_DECLARE_METATYPE(StreamEntry)

namespace {

// The screen: a PipeWire stream that drives itself at the frame rate.
struct Screen {
    // Runs the stream's callbacks on a thread of its own. Any call on the stream from another
    // thread must hold this loop's lock.
    pw_thread_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    spa_source* timer = nullptr;
    // The three atomics are what the D-Bus side on the main thread shares with the stream's
    // callbacks: metadata and white are set there and read while drawing, node goes the other way.
    std::atomic<bool> metadata{false};
    std::atomic<bool> white{false};
    // SPA_ID_INVALID until the stream first reaches paused or streaming.
    std::atomic<uint32_t> node{SPA_ID_INVALID};
    // Pictures drawn so far. It drives the animation, the pointer and the header's sequence
    // number, so all three agree for a given picture.
    std::uint64_t frame = 0;

    // Answers the agreed format with the buffers and metadata the stream wants. A null param means
    // the format was cleared, and there is nothing to answer then.
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<Screen*>(data);
        if (param == nullptr || id != SPA_PARAM_Format) {
            return;
        }
        std::uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const spa_pod* params[3];
        // One block of 640 * 360 * 4 = 921600 bytes with rows of 2560 bytes, in shared memory.
        // Four buffers are preferred, two to eight accepted. dataType is a set of bits, hence the
        // shift.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
            SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(width * height * 4),
            SPA_PARAM_BUFFERS_stride, SPA_POD_Int(width * 4), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
        // Metadata has to be asked for here: onProcess finds a header or a cursor in a buffer only
        // if it was negotiated.
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
        // Room for the cursor, a bitmap header and 64 x 64 pixels of four bytes. The size is fixed
        // although onProcess never fills in a bitmap.
        params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
            SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + 64 * 64 * 4))));
        // The params point into the builder's buffer on this stack frame, so they are handed over
        // before returning.
        pw_stream_update_params(self->stream, params, 3);
    }

    // Keeps the timer in step with the stream: it ticks only while streaming, and any other state
    // leaves it stopped.
    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
        auto* self = static_cast<Screen*>(data);
        if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
            self->node = pw_stream_get_node_id(self->stream);
        }
        // Null times disarm the timer. This comes first for every change, so leaving the streaming
        // state ends the ticks.
        pw_loop_update_timer(pw_thread_loop_get_loop(self->loop), self->timer, nullptr, nullptr, false);
        if (state == PW_STREAM_STATE_STREAMING) {
            // One nanosecond, that is, practically at once: a first time of zero would disarm the
            // timer instead of starting it. The interval is 1,000,000,000 / 30 = 33,333,333 ns.
            timespec first{0, 1};
            timespec interval{0, 1'000'000'000 / fps};
            pw_loop_update_timer(pw_thread_loop_get_loop(self->loop), self->timer, &first, &interval, false);
        }
    }

    // Each tick starts one graph cycle, which leads to onProcess. The stream is connected as the
    // driver, so the pictures come from these ticks.
    static void onTimer(void* data, uint64_t) { pw_stream_trigger_process(static_cast<Screen*>(data)->stream); }

    static void onProcess(void* data) {
        auto* self = static_cast<Screen*>(data);
        pw_buffer* b = pw_stream_dequeue_buffer(self->stream);
        // No buffer is free while the consumer holds them all: this tick is skipped. The frame
        // number does not advance, so the sequence stays without gaps.
        if (b == nullptr) {
            return;
        }
        spa_buffer* buf = b->buffer;
        const std::uint64_t n = self->frame++;
        // The pixels are mapped by PW_STREAM_FLAG_MAP_BUFFERS. Without a mapping the drawing is
        // left out, but the buffer still gets its metadata and goes back to the stream.
        if (buf->datas[0].data != nullptr) {
            // Bands that move sideways, brighter than black everywhere, under a bar that grows
            // across the top once a minute (so that no two pictures of a take are alike).
            const int bar = static_cast<int>(n % (60 * fps)) * width / (60 * fps);
            auto* pixels = static_cast<std::uint8_t*>(buf->datas[0].data);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    std::uint8_t* p = pixels + (static_cast<std::size_t>(y) * width + x) * 4;
                    // Bands are 40 pixels wide in four colours, so the pattern repeats every 160
                    // pixels. It moves 8 pixels left per picture and is back where it began after
                    // 20. At n = 0, x = 130 falls in band 3; at n = 5 it falls in band (170 / 40)
                    // % 4 = 0.
                    const int band = ((x + static_cast<int>(n) * 8) / 40) % 4;
                    // Bytes are blue, green, red and an unused fourth, as in BGRx. Green runs from
                    // 90 in the top row to 209 in the bottom one; blue rises and red falls from
                    // band to band.
                    p[0] = static_cast<std::uint8_t>(60 + band * 50);
                    p[1] = static_cast<std::uint8_t>(90 + (y * 120 / height));
                    p[2] = static_cast<std::uint8_t>(200 - band * 40);
                    p[3] = 255;
                    // The bar covers the top 24 rows: at n = 900 it reaches x = 900 * 640 / 1800 =
                    // 320. Once white is set, every pixel takes the bar's colour.
                    if ((y < 24 && x <= bar) || self->white) {
                        p[0] = p[1] = p[2] = 250;
                    }
                }
            }
            buf->datas[0].chunk->offset = 0;
            buf->datas[0].chunk->size = width * height * 4;
            buf->datas[0].chunk->stride = width * 4;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The time of drawing on the monotonic clock, in nanoseconds: 5 s and 250,000,000 ns give
        // 5,250,000,000.
        if (auto* h = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)))) {
            h->pts = static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
            h->flags = 0;
            h->seq = n;
            h->dts_offset = 0;
        }
        if (auto* c = static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(buf, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
            if (self->metadata) {
                // One turn takes 40 pictures, about 1.3 s. At n = 10 the angle is a quarter turn
                // and the pointer stands at (320, 280), below the centre since y grows downwards.
                const double t = 2 * M_PI * static_cast<double>(n % 40) / 40.0;
                c->id = 1;
                c->flags = 0;
                c->position.x = static_cast<int32_t>(std::lround(320 + 100 * std::cos(t)));
                c->position.y = static_cast<int32_t>(std::lround(180 + 100 * std::sin(t)));
                c->hotspot.x = 0;
                c->hotspot.y = 0;
                // An offset of zero says that no bitmap comes with the position.
                c->bitmap_offset = 0;
            } else {
                // Id 0 marks the cursor data as invalid. It is written each time because buffers
                // are reused and could still hold an earlier position.
                c->id = 0;
            }
        }
        // Every buffer taken is given back, drawn or not; one kept here would be lost to the pool.
        pw_stream_queue_buffer(self->stream, b);
    }

    // Sets up the stream and its timer under the loop's lock, then starts the thread, so no
    // callback can run before both exist. False when the connection is refused at once or the
    // thread does not start. PipeWire keeps pointers to this object, so it must stay where it is.
    bool start() {
        pw_init(nullptr, nullptr);
        loop = pw_thread_loop_new("stand-in-screen", nullptr);
        // Static because the stream keeps a pointer to the table rather than a copy.
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = &Screen::onStateChanged;
            e.param_changed = &Screen::onParamChanged;
            e.process = &Screen::onProcess;
            return e;
        }();
        pw_thread_loop_lock(loop);
        stream = pw_stream_new_simple(pw_thread_loop_get_loop(loop), "stand-in-screen",
                                      pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                                                        PW_KEY_MEDIA_CATEGORY, "Source", PW_KEY_MEDIA_ROLE, "Screen",
                                                        nullptr),
                                      &events, this);
        timer = pw_loop_add_timer(pw_thread_loop_get_loop(loop), &Screen::onTimer, this);
        std::uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        spa_rectangle size{width, height};
        spa_fraction rate{fps, 1};
        spa_fraction maxRate{fps, 1};
        spa_fraction minRate{1, 1};
        const spa_pod* params[1];
        // Single values for pixel format, size and rate leave a consumer nothing to choose: it
        // takes 640 x 360 BGRx at 30 pictures a second or the negotiation fails. Only the maximum
        // rate is a range, from 1 to 30.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), SPA_FORMAT_VIDEO_maxFramerate,
            SPA_POD_CHOICE_RANGE_Fraction(&maxRate, &minRate, &maxRate)));
        // DRIVER lets the timer trigger the cycles; MAP_BUFFERS gives onProcess a pointer to write
        // the pixels through.
        const int r = pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                                        params, 1);
        pw_thread_loop_unlock(loop);
        if (r < 0 || pw_thread_loop_start(loop) < 0) {
            return false;
        }
        return true;
    }
};

// The portal's D-Bus face, living on the main thread. A client calls CreateSession, SelectSources,
// Start and OpenPipeWireRemote in turn; the first three return a request path at once and deliver
// their result in a later Response signal. All sessions share the one Screen, so the last
// SelectSources decides whether the pointer is shown.
class ScreenCast : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.ScreenCast")
    Q_PROPERTY(uint version READ version)
    Q_PROPERTY(uint AvailableSourceTypes READ sourceTypes)
    Q_PROPERTY(uint AvailableCursorModes READ cursorModes)
public:
    explicit ScreenCast(Screen& screen) : screen_(screen) {}
    uint version() const { return 4; }
    uint sourceTypes() const { return 1; }
    // A set of bits; 4 is the one SelectSources takes as a request for cursor metadata.
    uint cursorModes() const { return 1 | 2 | 4; }

public slots:
    // The session's path is built from the caller's bus name and its own token, so the client can
    // work it out beforehand. Only the latest session is remembered.
    QDBusObjectPath CreateSession(const QVariantMap& options) {
        const QString session = path(QStringLiteral("session"), options.value(QStringLiteral("session_handle_token")).toString());
        session_ = session;
        return answer(options, {{QStringLiteral("session_handle"), session}});
    }
    QDBusObjectPath SelectSources(const QDBusObjectPath&, const QVariantMap& options) {
        screen_.metadata = options.value(QStringLiteral("cursor_mode")).toUInt() == 4;
        const QString token = options.value(QStringLiteral("restore_token")).toString();
        if (!token.isEmpty()) {
            std::printf("RESTORE %s\n", token.toUtf8().constData());
            // Flushed at once: standard output is block-buffered when it goes to a pipe, and a
            // waiting reader would not see the line.
            std::fflush(stdout);
        }
        return answer(options, {});
    }
    // Describes the running stream as the chosen screen. The environment is read on each call, and
    // the delays count from here, not from the program's start.
    QDBusObjectPath Start(const QDBusObjectPath&, const QString&, const QVariantMap& options) {
        StreamEntry s;
        s.node = screen_.node.load();
        s.props.insert(QStringLiteral("size"), QVariant::fromValue(IntPair{width, height}));
        s.props.insert(QStringLiteral("position"), QVariant::fromValue(IntPair{0, 0}));
        s.props.insert(QStringLiteral("source_type"), 1u);
        const int closeAfter = qEnvironmentVariableIntValue("STAND_IN_CLOSE_AFTER_MS");
        if (closeAfter > 0) {
            // Copied, so that a CreateSession in the meantime does not change which session is
            // closed.
            const QString session = session_;
            QTimer::singleShot(closeAfter, this, [this, session] {
                QDBusConnection::sessionBus().send(QDBusMessage::createSignal(
                    session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed")));
                // The timer fires on the main thread, hence the lock. Disconnecting changes the
                // stream's state, which also stops the frame timer. Nothing connects the stream
                // again, so later sessions have no pictures either.
                pw_thread_loop_lock(screen_.loop);
                pw_stream_disconnect(screen_.stream);
                pw_thread_loop_unlock(screen_.loop);
            });
        }
        const int whiteAfter = qEnvironmentVariableIntValue("STAND_IN_WHITE_AFTER_MS");
        if (whiteAfter > 0) {
            QTimer::singleShot(whiteAfter, this, [this] {
                // Started without waiting for it to end, so the flag is set right after. White
                // shows from the next picture drawn, up to a thirtieth of a second later, and
                // stays for good.
                QProcess::startDetached(QStringLiteral("pactl"), {QStringLiteral("set-source-mute"),
                                                                  QStringLiteral("tone.monitor"), QStringLiteral("0")});
                screen_.white = true;
            });
        }
        if (qEnvironmentVariableIsSet("STAND_IN_CANCEL")) {
            // Code 1 with no results is the portal's answer for a request the user cancelled. The
            // timers set above still run.
            return answer(options, {}, 1);
        }
        return answer(options, {{QStringLiteral("streams"), QVariant::fromValue(QList<StreamEntry>{s})},
                                {QStringLiteral("restore_token"), QStringLiteral("stand-in-token")}});
    }
    // Hands the client a connection of its own to the PipeWire daemon, over the socket in
    // XDG_RUNTIME_DIR.
    QDBusUnixFileDescriptor OpenPipeWireRemote(const QDBusObjectPath&, const QVariantMap&) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray socketPath = qgetenv("XDG_RUNTIME_DIR") + "/pipewire-0";
        // The address was zeroed and one byte is held back, so the path is always terminated; a
        // longer one is cut off.
        std::strncpy(address.sun_path, socketPath.constData(), sizeof(address.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("no PipeWire"));
        }
        // QDBusUnixFileDescriptor duplicates the descriptor, so ours is closed here and the copy
        // travels with the reply.
        QDBusUnixFileDescriptor out(fd);
        ::close(fd);
        return out;
    }

private:
    // Builds paths the way the portal does: for sender ":1.42" and token "abc", a request becomes
    // /org/freedesktop/portal/desktop/request/1_42/abc. It reads the message being handled, so it
    // works only inside a D-Bus call, not from a timer.
    QString path(const QString& kind, const QString& token) {
        const QString sender = message().service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
        return QStringLiteral("/org/freedesktop/portal/desktop/%1/%2/%3").arg(kind, sender, token);
    }
    // The request's object path now, its Response once the reply has gone.
    QDBusObjectPath answer(const QVariantMap& options, const QVariantMap& results, uint code = 0) {
        const QString request = path(QStringLiteral("request"), options.value(QStringLiteral("handle_token")).toString());
        // Everything is captured by value: by the time the timer fires, the call and its arguments
        // are gone.
        QTimer::singleShot(10, this, [request, results, code] {
            QDBusMessage signal =
                QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            signal << code << results;
            QDBusConnection::sessionBus().send(signal);
        });
        return QDBusObjectPath(request);
    }

    Screen& screen_;
    QString session_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // D-Bus can carry these types inside a variant only once they are registered, so this precedes
    // any call.
    qDBusRegisterMetaType<IntPair>();
    qDBusRegisterMetaType<StreamEntry>();
    qDBusRegisterMetaType<QList<StreamEntry>>();
    // Declared before the portal object, which keeps a reference to it.
    Screen screen;
    if (!screen.start()) {
        std::fprintf(stderr, "portal_stand_in: PipeWire refused the stream\n");
        return 1;
    }
    ScreenCast cast(screen);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object goes up before the name is claimed: a client that sees the name appear finds the
    // object already there.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &cast,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "portal_stand_in: cannot own the portal's name\n");
        return 1;
    }
    std::printf("READY\n");
    std::fflush(stdout);
    return app.exec();
}

#include "portal_stand_in.moc"
