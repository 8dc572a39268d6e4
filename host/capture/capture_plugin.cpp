#include "host/capture/capture_plugin.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QtDebug>

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <cmath>
#include <set>

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>

#include "host/capture/camera_presence_channel.h"
#include "host/capture/capture_join.h"
#include "host/capture/capture_pickers.h"
#include "host/capture/capture_process.h"
#include "host/capture/logind_sleep_source.h"
#include "host/capture/portal_hotkey_source.h"
#include "host/capture/process_stats.h"
#include "host/capture/pulse_sources.h"
#include "host/capture/evdev_input_monitor.h"
#include "host/capture/fragment_join.h"
#include "host/capture/wayland_capture.h"
#include "host/capture/x11_connection.h"
#include "host/capture/x11_frames.h"
#include "host/capture/x11_hotkey_source.h"
#include "host/capture/x11_input_monitor.h"
#include "toolkit/platform_exception.h"

namespace host {

using toolkit::EncodableList;
using toolkit::EncodableMap;
using toolkit::EncodableValue;
using toolkit::PlatformException;

namespace {

constexpr const char* recordingChannel = "com.quorvane.vantlo/recording";
constexpr const char* diskFullMessage = "Recording stopped: the disk is full. What was recorded so far is kept.";
constexpr const char* displayLostMessage =
    "Recording stopped: the display went away. What was recorded so far is kept.";
constexpr const char* windowLostMessage = "Recording stopped: the window was closed. What was recorded so far is kept.";

[[noreturn]] void refuse(const char* code, const QString& message) {
    throw PlatformException(code, message.toStdString());
}

const EncodableValue* field(const EncodableMap& map, const char* key) {
    const EncodableValue* v = map.find(EncodableValue(key));
    return v == nullptr || v->isNull() ? nullptr : v;
}

QString stringField(const EncodableMap& map, const char* key) {
    const EncodableValue* v = field(map, key);
    if (v == nullptr) {
        return {};
    }
    if (const auto* s = v->string()) {
        return QString::fromStdString(*s);
    }
    refuse("BAD_ARGUMENTS", QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key)));
}

std::optional<std::int64_t> intField(const EncodableMap& map, const char* key) {
    const EncodableValue* v = field(map, key);
    if (v == nullptr) {
        return std::nullopt;
    }
    if (!v->isNumber()) {
        refuse("BAD_ARGUMENTS", QStringLiteral("\"%1\" must be a number").arg(QLatin1String(key)));
    }
    return static_cast<std::int64_t>(std::trunc(v->numberValue()));
}

const EncodableMap* mapField(const EncodableMap& map, const char* key) {
    const EncodableValue* v = field(map, key);
    if (v == nullptr) {
        return nullptr;
    }
    if (const auto* m = v->map()) {
        return m;
    }
    refuse("BAD_ARGUMENTS", QStringLiteral("\"%1\" must be a map").arg(QLatin1String(key)));
}

int evenDown(int v) { return v - (v % 2); }


}  // namespace

void CapturePlugin::registerWith(toolkit::BinaryMessenger& messenger) {
    // Owned by the messenger's context, so it goes when the messenger goes.
    new CapturePlugin(messenger, Options{}, messenger.context());
}

CapturePlugin::CapturePlugin(toolkit::BinaryMessenger& messenger, Options options, QObject* parent)
    : QObject(parent),
      messenger_(&messenger),
      options_(std::move(options)),
      pulse_(std::make_unique<PulseSources>(options_.pactl)),
      channel_(recordingChannel, messenger) {
    // A named X display is recorded through X, whatever the session.
    if (!options_.session && !options_.display.isEmpty()) {
        options_.session = SessionKind::x11;
    }
    if (options_.display.isEmpty()) {
        options_.display = qEnvironmentVariable("DISPLAY");
    }
    if (!options_.systemBus) {
        options_.systemBus = [] { return QDBusConnection::systemBus(); };
    }
    if (!options_.cameraSource) {
        options_.cameraSource = [devices = options_.cameraDevices](const QString& uid, const QString& label,
                                                                    QString* failure) -> std::optional<CameraRecorder::Source> {
            const auto device = CameraDevices::find(devices, uid);
            if (!device) {
                *failure = QStringLiteral("The camera \"%1\" is not connected.").arg(label);
                return std::nullopt;
            }
            if (!device->accessible) {
                *failure = QStringLiteral("The camera \"%1\" may not be opened: this user lacks the permission "
                                          "(usually membership of the \"video\" group).")
                               .arg(label);
                return std::nullopt;
            }
            const auto choice = CameraDevices::choose(devices.modes ? devices.modes(device->path)
                                                                    : std::vector<CameraDevices::Mode>{});
            return CameraRecorder::Source{label, CameraDevices::inputArguments(device->path, choice), choice.mjpeg,
                                          device->path};
        };
    }
    if (!options_.notice) {
        options_.notice = [](const QString& message) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
            call << QStringLiteral("Quorvane") << 0u << QString() << QStringLiteral("Camera") << message << QStringList()
                 << QVariantMap() << -1;
            QDBusConnection::sessionBus().asyncCall(call);
        };
    }
    cameraMonitor_ = new CameraMonitor(options_.cameraDevices, true, this);
    new CameraPresenceChannel(messenger, *cameraMonitor_, cameraMonitor_);
    connect(cameraMonitor_, &CameraMonitor::nodeRemoved, this, [this](const QString& path) {
        if (camera_ != nullptr) camera_->deviceRemoved(path);
    });
    QPointer<CapturePlugin> self(this);
    channel_.setMethodCallHandler([self](toolkit::MethodCall call) -> QCoro::Task<EncodableValue> {
        if (!self) {
            throw toolkit::MissingPluginException("the capture plug-in is gone");
        }
        return self->handle(std::move(call));
    });
    serve("com.quorvane.vantlo/cursor", cursor_);
    serve("com.quorvane.vantlo/keystrokes", keys_);
    serve("com.quorvane.vantlo/recordingError", errors_);
    serve("com.quorvane.vantlo/micLevel", micLevel_);
    serve("com.quorvane.vantlo/sleep", sleep_);
    serve("com.quorvane.vantlo/hotkeys", hotkeys_);
    serve("com.quorvane.vantlo/recordingNotice", notices_);

    usageTimer_.setInterval(1000);
    connect(&usageTimer_, &QTimer::timeout, this, &CapturePlugin::sampleUsage);
    scriptTimer_.setInterval(1000 / 60);
    connect(&scriptTimer_, &QTimer::timeout, this, &CapturePlugin::scriptedPointer);
}

CapturePlugin::~CapturePlugin() {
    monitor_.reset();
    evdev_.reset();
    // The messenger may already be half gone (we may be its context's child): the
    // handlers find this object gone through their guards instead of being removed here.
}

qint64 CapturePlugin::ffmpegPid() const { return process_ != nullptr && process_->running() ? process_->pid() : 0; }

qint64 CapturePlugin::cameraPid() const {
    const auto pids = camera_ != nullptr ? camera_->pids() : std::vector<qint64>{};
    return pids.empty() ? 0 : pids.front();
}

std::int64_t CapturePlugin::encodedMicros() const {
    if (!capture_) {
        return 0;
    }
    const bool running = process_ != nullptr && (state_ == State::recording || state_ == State::stopping);
    return capture_->closedMicros + (running ? process_->outTimeMicros() : 0);
}

void CapturePlugin::serve(const char* name, Stream& stream) {
    auto channel = std::make_unique<toolkit::EventChannel>(name, *messenger_);
    QPointer<CapturePlugin> self(this);
    Stream* s = &stream;
    channel->setStreamHandler({[self, s](const EncodableValue&, std::shared_ptr<toolkit::EventSink> sink) {
                                   if (!self) {
                                       return;
                                   }
                                   s->sink = std::move(sink);
                                   s->holding = false;
                                   for (const auto& event : s->held) {
                                       s->sink->success(event);
                                   }
                                   s->held.clear();
                               },
                               [self, s](const EncodableValue&) {
                                   if (self) {
                                       s->sink = nullptr;
                                   }
                               }});
    eventChannels_.push_back(std::move(channel));
}

void CapturePlugin::send(Stream& stream, EncodableValue event) {
    if (stream.sink && stream.sink->isActive()) {
        stream.sink->success(event);
    } else if (stream.holding && stream.held.size() < 100'000) {
        // Kept for the first listener, who subscribes once the start has answered.
        stream.held.push_back(std::move(event));
    }
}

QCoro::Task<EncodableValue> CapturePlugin::handle(toolkit::MethodCall call) {
    const std::string& m = call.method;
    if (m == "getScreenRecordingPermission" || m == "requestScreenRecordingPermission") {
        co_return co_await screenPermission();
    }
    if (m == "getMicrophonePermission" || m == "requestMicrophonePermission") {
        co_return co_await microphonePermission();
    }
    if (m == "getAccessibilityPermission") {
        co_return EncodableValue("unsupported");
    }
    if (m == "getCameraPermission" || m == "requestCameraPermission") {
        co_return EncodableValue(CameraDevices::permission(options_.cameraDevices).toStdString());
    }
    if (m == "startLiveRecording") {
        co_return co_await startLive(std::move(call.arguments));
    }
    if (m == "pauseRecording") {
        co_return co_await pause();
    }
    if (m == "resumeRecording") {
        co_return co_await resume();
    }
    if (m == "stopLiveRecording") {
        co_return co_await stop();
    }
    if (m == "registerRecordingHotkeys") {
        co_await registerHotkeys();
        co_return EncodableValue();
    }
    if (m == "unregisterRecordingHotkeys") {
        unregisterHotkeys();
        co_return EncodableValue();
    }
    if (m == "startSleepObserver") {
        startSleepObserver();
        co_return EncodableValue();
    }
    if (m == "startDeviceRecording") {
        refuse("UNSUPPORTED", QStringLiteral("Phone and tablet capture is not available on this computer."));
    }
    // Pickers and menus need widgets on a real display; the microphone monitor comes with them.
    if (pickers_ == nullptr && qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        // On Wayland the desktop's picker names the source, whether Qt draws through the
        // desktop itself or through XWayland.
        const QString platform = QGuiApplication::platformName();
        const bool onScreen = platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
        const bool wayland = options_.session.value_or(detectSession()) == SessionKind::wayland;
        if ((wayland && onScreen) || (platform == QLatin1String("xcb") && X11Connection::open(options_.display))) {
            pickers_ = new CapturePickers(options_.display, *pulse_, this, wayland);
        }
    }
    if (pickers_ != nullptr) {
        if (m == "pickSource") co_return co_await pickers_->pickSource(std::move(call.arguments));
        if (m == "selectRegion") co_return co_await pickers_->selectRegion();
        if (m == "showMicrophoneMenu") co_return co_await pickers_->microphoneMenu(std::move(call.arguments));
        if (m == "showSystemAudioMenu") co_return co_await pickers_->systemAudioMenu(std::move(call.arguments));
        // Kept current as cameras come and go (scanned as the menu opens where that is not heard).
        if (m == "showCameraMenu")
            co_return co_await pickers_->cameraMenu(std::move(call.arguments), cameraMonitor_->devices());
        if (m == "showDeviceMenu") co_return co_await pickers_->deviceMenu();
        if (m == "startMicMonitor") {
            const auto* request = call.arguments.map();
            const QString source = request != nullptr ? stringField(*request, "deviceUid") : QString();
            QPointer<CapturePlugin> self(this);
            pickers_->startMicMonitor(source, [self](double level) {
                if (self) self->send(self->micLevel_, EncodableValue(level));
            });
            co_return EncodableValue();
        }
        if (m == "stopMicMonitor") {
            pickers_->stopMicMonitor();
            co_return EncodableValue();
        }
    }
    // Without widgets (a headless driver) the pickers and menus answer nothing, which
    // callers read as cancelled or done.
    static const std::set<std::string> answeredWithNothing = {
        "requestAccessibilityPermission", "showScreenRecordingPermissionGuide", "showAccessibilityPermissionGuide",
        "getStockCursorImages", "showCameraMenu", "showMicrophoneMenu", "showSystemAudioMenu", "showDeviceMenu",
        "selectRegion", "pickSource", "startMicMonitor", "stopMicMonitor"};
    if (answeredWithNothing.contains(m)) {
        co_return EncodableValue();
    }
    throw toolkit::MissingPluginException(m);
}

bool CapturePlugin::holdsSleepInhibitor() const { return sleepSource_ != nullptr && sleepSource_->holdsInhibitor(); }

QCoro::Task<void> CapturePlugin::registerHotkeys() {
    if (options_.session.value_or(detectSession()) == SessionKind::wayland) {
        // No program may grab keys on Wayland: the desktop binds them for us where it can;
        // elsewhere the shortcuts work inside the program only.
        if (portalHotkeys_ == nullptr) {
            portalHotkeys_ = new PortalHotkeySource(options_.sessionBus ? options_.sessionBus() : QDBusConnection::sessionBus(), this);
            connect(portalHotkeys_, &PortalHotkeySource::activated, this, [this](int id) {
                static const char* const actions[] = {"", "start", "stop", "pauseToggle"};
                if (id >= 1 && id <= 3) {
                    send(hotkeys_, EncodableMap{{"action", actions[id]}});
                }
            });
        }
        hotkeys_.holding = !hotkeys_.sink;
        // Bound once: a desktop may ask the user about every new binding.
        if (!portalHotkeys_->bound()) {
            co_await portalHotkeys_->bind();
        }
        co_return;
    }
    if (hotkeySource_ == nullptr) {
        hotkeySource_ = new X11HotkeySource(options_.display, this);
        connect(hotkeySource_, &X11HotkeySource::activated, this, [this](int id) {
            static const char* const actions[] = {"", "start", "stop", "pauseToggle"};
            if (id >= 1 && id <= 3) {
                send(hotkeys_, EncodableMap{{"action", actions[id]}});
            }
        });
    }
    // The application listens once this call has answered: conflicts wait for it.
    hotkeys_.holding = !hotkeys_.sink;
    std::vector<int> conflicts;
    if (!hotkeySource_->grab(&conflicts)) {
        co_return;  // no display: no shortcuts
    }
    for (int id : conflicts) {
        send(hotkeys_, EncodableMap{{"event", "conflict"}, {"id", id}});
    }
}

void CapturePlugin::unregisterHotkeys() {
    if (hotkeySource_ != nullptr) {
        hotkeySource_->ungrab();
    }
    if (portalHotkeys_ != nullptr) {
        portalHotkeys_->unbind();
    }
    hotkeys_.held.clear();
    hotkeys_.holding = false;
}

void CapturePlugin::startSleepObserver() {
    if (sleepSource_ == nullptr) {
        sleepSource_ = new LogindSleepSource(options_.systemBus(), this);
        connect(sleepSource_, &LogindSleepSource::willSleep, this,
                [this] { send(sleep_, EncodableMap{{"event", "willSleep"}}); });
        connect(sleepSource_, &LogindSleepSource::didWake, this, [this] {
            send(sleep_, EncodableMap{{"event", "didWake"}});
            // Still recording after the wake (nobody paused it): guard the next sleep too.
            if (state_ == State::recording) {
                sleepSource_->holdInhibitor();
            }
        });
    }
    if (sleepSource_->start() && state_ == State::recording) {
        sleepSource_->holdInhibitor();
    }
}

void CapturePlugin::setCaptureRunning(bool running) {
    if (sleepSource_ == nullptr || !sleepSource_->started()) {
        return;
    }
    if (running) {
        sleepSource_->holdInhibitor();
    } else {
        sleepSource_->releaseInhibitor();
    }
}

QCoro::Task<EncodableValue> CapturePlugin::screenPermission() {
    if (options_.session.value_or(detectSession()) == SessionKind::wayland) {
        co_return EncodableValue(WaylandCapture::available() ? "granted" : "unsupported");
    }
    co_return EncodableValue(X11Connection::open(options_.display) ? "granted" : "unsupported");
}

QCoro::Task<EncodableValue> CapturePlugin::microphonePermission() {
    const auto sources = co_await pulse_->list();
    bool microphone = false;
    if (sources) {
        for (const auto& s : *sources) {
            microphone = microphone || !s.monitor;
        }
    }
    co_return EncodableValue(microphone ? "granted" : "unsupported");
}

QStringList CapturePlugin::grabberArguments(const SegmentPlan& plan) {
    // Standard input carries "q"; standard output is the encoder's pipe.
    QStringList a{QStringLiteral("-hide_banner"), QStringLiteral("-nostats")};
    // Opening a PulseAudio source takes long: opened first, the sources are ready when the
    // screen's first frame is taken. Small fragments (20 ms) keep each packet's time close
    // to its samples; the queue is deep because sound must never wait for the pipe.
    for (const QString& source : plan.audioSources) {
        a << QStringLiteral("-thread_queue_size") << QStringLiteral("1024") << QStringLiteral("-fragment_size")
          << QStringLiteral("3840") << QStringLiteral("-f") << QStringLiteral("pulse") << QStringLiteral("-i")
          << source;
    }
    const QString size = QStringLiteral("%1x%2").arg(plan.width).arg(plan.height);
    if (plan.synthetic) {
        a << QStringLiteral("-re") << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
          << QStringLiteral("testsrc2=size=%1:rate=%2").arg(size).arg(plan.fps);
    } else if (!plan.rawVideo.isEmpty()) {
        // Our own pictures from the desktop's stream, each with the wall-clock time the desktop
        // took it, in microseconds (PicturePipe's stream). A picture that waits keeps its time,
        // so a few frames at most wait here, as with x11grab: while the encoder lags, the
        // pipe writes only the newest picture once it can (the others dropped at capture).
        // The stream's header says size and format; reading it needs no probing.
        a << QStringLiteral("-thread_queue_size") << QStringLiteral("4") << QStringLiteral("-probesize")
          << QStringLiteral("32") << QStringLiteral("-analyzeduration") << QStringLiteral("0") << QStringLiteral("-f")
          << QStringLiteral("matroska") << QStringLiteral("-i") << plan.rawVideo;
    } else {
        // A few frames at most wait for the pipe; when it is full x11grab takes its next
        // picture late, stamped with the time it was taken.
        a << QStringLiteral("-thread_queue_size") << QStringLiteral("4") << QStringLiteral("-f")
          << QStringLiteral("x11grab") << QStringLiteral("-draw_mouse") << QStringLiteral("0")
          << QStringLiteral("-framerate") << QString::number(plan.fps) << QStringLiteral("-video_size") << size;
        if (plan.window != 0) {
            a << QStringLiteral("-window_id") << QString::number(plan.window) << QStringLiteral("-i") << plan.display;
        } else {
            a << QStringLiteral("-i")
              << QStringLiteral("%1+%2,%3").arg(plan.display).arg(plan.rect.x()).arg(plan.rect.y());
        }
    }
    const auto video = plan.audioSources.size();
    a << QStringLiteral("-map") << QStringLiteral("%1:v").arg(video);
    for (qsizetype i = 0; i < video; ++i) {
        a << QStringLiteral("-map") << QStringLiteral("%1:a").arg(i);
    }
    if (!plan.rawVideo.isEmpty() && !plan.audioSources.isEmpty()) {
        // A stop closes the pictures' pipe: the sound, which never ends by itself, ends
        // with them.
        a << QStringLiteral("-shortest");
    }
    if (!plan.synthetic && plan.rawVideo.isEmpty()) {
        // Each picture's time as it leaves x11grab's queue, so that a stop can wait until
        // every picture taken before it has.
        a << QStringLiteral("-vf") << QStringLiteral("showinfo=checksum=0");
    }
    // Raw pictures in the encoder's pixel format (a third of x11grab's bytes through the
    // pipe), every timestamp as the inputs gave it, in microseconds.
    a << QStringLiteral("-c:v") << QStringLiteral("rawvideo") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
    if (!plan.audioSources.isEmpty()) {
        a << QStringLiteral("-c:a") << QStringLiteral("pcm_s16le");
    }
    a << QStringLiteral("-enc_time_base") << QStringLiteral("-1") << QStringLiteral("-fps_mode")
      << QStringLiteral("passthrough") << QStringLiteral("-copyts") << QStringLiteral("-max_interleave_delta")
      << QStringLiteral("100000") << QStringLiteral("-flush_packets") << QStringLiteral("1") << QStringLiteral("-f")
      << QStringLiteral("nut") << QStringLiteral("pipe:1");
    return a;
}

QStringList CapturePlugin::encoderArguments(const SegmentPlan& plan, const QString& videoStart) {
    QStringList a{QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-nostdin"),
                  QStringLiteral("-progress"), QStringLiteral("pipe:1"), QStringLiteral("-stats_period"),
                  QStringLiteral("0.25"), QStringLiteral("-copyts"),
                  QStringLiteral("-probesize"), QStringLiteral("32"), QStringLiteral("-analyzeduration"),
                  QStringLiteral("0"), QStringLiteral("-f"), QStringLiteral("nut"), QStringLiteral("-i"),
                  QStringLiteral("pipe:0"), QStringLiteral("-map"), QStringLiteral("0:v:0")};
    for (qsizetype i = 0; i < plan.audioSources.size(); ++i) {
        a << QStringLiteral("-map") << QStringLiteral("0:a:%1").arg(i);
    }
    // The movie's zero is the first picture. Each picture goes to the frame slot nearest
    // the time it was taken; a picture whose slot is taken already (x11grab catching up
    // after a stall takes several at once) is left out. ffmpeg's own variable-rate
    // placement is not used: it never puts a picture before the slot after the last one,
    // so after one such burst every later picture sat a slot (a frame) late for good.
    // Sound is placed by its real time against the first picture (silence before a late
    // first packet, samples before the picture cut) and is padded past the picture's end so
    // that both end together. It keeps to its times all along, not only at its first packet:
    // the PulseAudio input's first times are unsettled (its first packet was seen stamped
    // from 20 to 180 ms off, the next ones moving towards the right times over about half a
    // second as its clock filter settles), so samples are added or dropped whenever the
    // sound strays more than 5 ms from its times. Once settled they stray by less than that.
    a << QStringLiteral("-vf")
      << QStringLiteral("setpts=round((PTS-%1/TB)*TB*%2)/(%2*TB),"
                        "select=isnan(prev_selected_pts)+gt(pts\\,prev_selected_pts)")
             .arg(videoStart)
             .arg(plan.fps);
    if (!plan.audioSources.isEmpty()) {
        a << QStringLiteral("-af")
          << QStringLiteral("asetpts=PTS-%1/TB,aresample=async=1:min_hard_comp=0.005:first_pts=0,apad").arg(videoStart);
    }
    a << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset") << QStringLiteral("ultrafast")
      << QStringLiteral("-crf") << QStringLiteral("20") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
      << QStringLiteral("-g") << QString::number(plan.fps);
    if (!plan.rawVideo.isEmpty()) {
        // Each picture encoded by all the threads at once (in slices) rather than one picture
        // a thread: on a starved computer x264's frame threads held about ten pictures, each
        // slow to finish, that a stop had to wait for.
        a << QStringLiteral("-x264-params") << QStringLiteral("sliced-threads=1");
    }
    a // A key frame, so a fragment, every second of the movie however few pictures the
      // second holds: a crash loses at most about a second.
      << QStringLiteral("-force_key_frames") << QStringLiteral("expr:gte(t,n_forced)")
      // Each picture at its own slot, at most the frame rate: a picture taken late leaves
      // the one before it showing meanwhile, so the movie runs as long as the take, and
      // only pictures really taken are encoded (repeating them would cost the encoder as
      // much as new ones, and a lagging encoder would fall further behind). One track
      // time scale for every segment, so that the join copies their timestamps unchanged.
      << QStringLiteral("-fps_mode") << QStringLiteral("passthrough") << QStringLiteral("-r") << QString::number(plan.fps)
      << QStringLiteral("-video_track_timescale") << QString::number(plan.fps * 1000);
    if (!plan.audioSources.isEmpty()) {
        // Each sound track keeps room in its header for the note that has readers skip its
        // priming, written at Finish: a take of one stretch is then kept as written.
        a << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-shortest")
          << QStringLiteral("-metadata:s:a") << QStringLiteral("title=") + primingNoteRoom();
    }
    // With sound, the sound encoder's priming goes before the first picture, where the
    // movie's edit list skips it: without an edit list (written with the first fragment)
    // the muxer would move every picture after the first that much later than the
    // pointer's clock.
    a << QStringLiteral("-flush_packets") << QStringLiteral("1") << QStringLiteral("-movflags")
      << (plan.audioSources.isEmpty() ? QStringLiteral("+frag_keyframe+empty_moov")
                                      : QStringLiteral("+frag_keyframe+empty_moov+delay_moov"))
      << QStringLiteral("-y") << plan.path;
    return a;
}

QCoro::Task<EncodableValue> CapturePlugin::startLive(EncodableValue arguments) {
    if (state_ != State::idle && state_ != State::failed) {
        refuse("BUSY", QStringLiteral("A recording is already running."));
    }
    const EncodableMap* request = arguments.map();
    if (request == nullptr) {
        refuse("BAD_ARGUMENTS", QStringLiteral("startLiveRecording needs a map"));
    }
    const QString outputPath = stringField(*request, "outputPath");
    if (outputPath.isEmpty()) {
        refuse("BAD_ARGUMENTS", QStringLiteral("\"outputPath\" is missing"));
    }
    const QString source = stringField(*request, "source");
    if (source == QLatin1String("device")) {
        refuse("UNSUPPORTED", QStringLiteral("Phone and tablet capture is not available on this computer."));
    }
    const QString sourceId = stringField(*request, "sourceId");
    const int fps = static_cast<int>(std::clamp<std::int64_t>(intField(*request, "frameRate").value_or(60), 1, 120));

    SegmentPlan plan;
    plan.fps = fps;
    plan.display = options_.display;
    std::shared_ptr<WaylandCapture> wayland;
    std::shared_ptr<X11Frames> frames;
    if (options_.session.value_or(detectSession()) == SessionKind::wayland) {
        // The desktop's portal picks the source (its own picker, unless a kept permission
        // answers); an area is the monitor's picture cropped.
        QRect area;
        if (source == QLatin1String("area")) {
            const EncodableMap* region = mapField(*request, "region");
            if (region == nullptr) {
                refuse("BAD_ARGUMENTS", QStringLiteral("An area capture needs \"region\""));
            }
            area = QRect(static_cast<int>(intField(*region, "x").value_or(0)),
                         static_cast<int>(intField(*region, "y").value_or(0)),
                         static_cast<int>(intField(*region, "width").value_or(0)),
                         static_cast<int>(intField(*region, "height").value_or(0)));
            if (area.width() < 2 || area.height() < 2 || area.x() < 0 || area.y() < 0) {
                refuse("BAD_ARGUMENTS", QStringLiteral("The area does not lie on the screen"));
            }
        }
        wayland = std::make_shared<WaylandCapture>();
        state_ = State::starting;
        const QString why = co_await wayland->start(WaylandCapture::Request{
            source == QLatin1String("window"), area, fps, QString()});
        state_ = State::idle;
        if (why == QLatin1String("cancelled")) {
            refuse("CANCELLED", QStringLiteral("The screen was not shared."));
        }
        if (!why.isEmpty()) {
            refuse("CAPTURE_FAILED", QStringLiteral("The capture did not start: %1").arg(why));
        }
        plan.rawVideo = wayland->pipePath();
        plan.rawFormat = wayland->pixelFormat();
        plan.rect = wayland->sourceRect();
        plan.width = wayland->size().width();
        plan.height = wayland->size().height();
    }
    // Held until our capture connection is made: the server resets when its last client
    // leaves, dropping whoever connects at that moment.
    auto x = wayland ? nullptr : X11Connection::open(options_.display);
    if (wayland) {
    } else if (x) {
        const QRect root = x->rootRect();
        auto outputRect = [&](const QString& name) -> QRect {
            if (name.isEmpty()) {
                return root;
            }
            for (const auto& o : x->outputs()) {
                if (QString::fromStdString(o.name) == name) {
                    return o.rect;
                }
            }
            refuse("BAD_ARGUMENTS", QStringLiteral("No display named \"%1\"").arg(name));
        };
        if (source == QLatin1String("area")) {
            const EncodableMap* region = mapField(*request, "region");
            if (region == nullptr) {
                refuse("BAD_ARGUMENTS", QStringLiteral("An area capture needs \"region\""));
            }
            const QRect display = outputRect(stringField(*region, "displayId"));
            plan.rect = QRect(display.x() + static_cast<int>(intField(*region, "x").value_or(0)),
                              display.y() + static_cast<int>(intField(*region, "y").value_or(0)),
                              static_cast<int>(intField(*region, "width").value_or(0)),
                              static_cast<int>(intField(*region, "height").value_or(0)));
            if (plan.rect.width() < 2 || plan.rect.height() < 2 || !root.contains(plan.rect)) {
                refuse("BAD_ARGUMENTS", QStringLiteral("The area does not lie on the screen"));
            }
        } else if (source == QLatin1String("window")) {
            bool ok = false;
            plan.window = sourceId.toULong(&ok, 0);
            const auto rect = ok ? x->windowRect(plan.window) : std::nullopt;
            if (!rect) {
                refuse("BAD_ARGUMENTS", QStringLiteral("No window with id \"%1\"").arg(sourceId));
            }
            plan.rect = *rect;
        } else {
            plan.rect = outputRect(sourceId);
        }
        plan.width = evenDown(plan.rect.width());
        plan.height = evenDown(plan.rect.height());
        if (plan.window == 0) {
            // The video keeps the rectangle's pixels one to one.
            plan.rect.setSize(QSize(plan.width, plan.height));
        }
        // Our own thread takes the pictures, each stamped with when the server copied the
        // screen (x11grab cannot tell a picture it asked for late); x11grab stays for screens
        // ours cannot read.
        auto own = std::make_shared<X11Frames>(X11Frames::Source{
            plan.display, plan.window != 0 ? QRect(0, 0, plan.width, plan.height) : plan.rect, plan.window, fps,
            PicturePipe::pathFor(QStringLiteral(".quorvane-screen-%1-x11.pipe").arg(::getpid()))});
        QString why;
        if (own->start(&why)) {
            frames = std::move(own);
            plan.rawVideo = frames->fifoPath();
            plan.rawFormat = frames->pixelFormat();
        } else {
            qWarning().noquote() << "The screen is taken by x11grab:" << why;
        }
    } else {
        plan.synthetic = true;
        plan.width = evenDown(static_cast<int>(std::clamp<std::int64_t>(intField(*request, "width").value_or(1920), 2, 7680)));
        plan.height =
            evenDown(static_cast<int>(std::clamp<std::int64_t>(intField(*request, "height").value_or(1080), 2, 4320)));
        plan.rect = QRect(0, 0, plan.width, plan.height);
    }

    // The file is ours to create, so that a folder we cannot write fails with its reason.
    {
        QFile file(outputPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            refuse("CAPTURE_FAILED", QStringLiteral("Cannot create the recording: %1").arg(file.errorString()));
        }
    }

    if (const EncodableMap* mic = mapField(*request, "microphone")) {
        const QString uid = stringField(*mic, "deviceUid");
        if (!uid.isEmpty()) {
            plan.audioSources << uid;
        }
    }
    bool allApps = false;
    if (const EncodableMap* system = mapField(*request, "systemAudio")) {
        // Recording chosen applications alone cannot be done here: that records nothing.
        allApps = stringField(*system, "mode") == QLatin1String("allApps");
    }
    state_ = State::starting;
    if (allApps) {
        if (auto monitor = co_await pulse_->defaultSinkMonitor()) {
            plan.audioSources << *monitor;
        }
    }

    capture_.emplace();
    capture_->plan = plan;
    capture_->outputPath = outputPath;
    capture_->wayland = std::move(wayland);
    capture_->frames = std::move(frames);
    for (Stream* s : {&cursor_, &keys_, &errors_}) {
        s->held.clear();
        s->holding = !s->sink;
    }
    QString failure;
    // Without our own connection there would be no pointer, no keys and no word of the
    // display going: such a capture is refused rather than recorded blind.
    bool started = false;
    const bool following = startInputs();
    x.reset();
    screenStarts_.clear();
    cameraSummary_.reset();
    dropCamera(false);
    if (following) {
        prepareCamera(*request);
        // The camera opens while the screen does, so both begin at about the same instant.
        auto cameraStarted = startCameraSegment();
        started = co_await startSegment(outputPath, &failure);
        co_await std::move(cameraStarted);
        if (!capture_) {
            co_return EncodableValue();
        }
    } else {
        failure = QStringLiteral("cannot connect to the display %1").arg(plan.display);
    }
    if (!started) {
        co_await stopCameraSegment();
        dropCamera(true);
        stopInputs();
        capture_.reset();
        state_ = State::idle;
        if (QFileInfo(outputPath).size() == 0) {
            QFile::remove(outputPath);
        }
        refuse("CAPTURE_FAILED", QStringLiteral("The capture did not start: %1").arg(failure));
    }
    if (state_ == State::failed) {
        co_return EncodableValue();  // the display went meanwhile; its error event waits for the listener
    }
    state_ = State::recording;
    setCaptureRunning(true);
    lastTicks_.clear();
    lastUsageAt_ = 0;
    sampleUsage();
    usageTimer_.start();
    co_return EncodableValue();
}

QCoro::Task<bool> CapturePlugin::startSegment(QString path, QString* failure) {
    if (process_ != nullptr) {
        process_->deleteLater();
    }
    capture_->plan.path = path;
    capture_->segments.push_back(path);
    capture_->segmentStart.reset();
    CaptureProcess* process = nullptr;
    for (int attempt = 1;; ++attempt) {
        process = new CaptureProcess(this);
        process_ = process;
        connect(process, &CaptureProcess::finished, this, [this, process] {
            if (process == process_) {
                onProcessFinished();
            }
        });
        const SegmentPlan plan = capture_->plan;
        if (capture_->wayland) {
            capture_->wayland->acceptPictures();
            process->setVideoInputCloser([wayland = std::weak_ptr<WaylandCapture>(capture_->wayland)] {
                if (const auto w = wayland.lock()) {
                    w->endPictures();
                }
            });
        } else if (capture_->frames) {
            capture_->frames->acceptReader();
            process->setVideoInputCloser([frames = std::weak_ptr<X11Frames>(capture_->frames)] {
                if (const auto f = frames.lock()) {
                    f->endReader();
                }
            });
        }
        process->start(options_.ffmpeg, grabberArguments(plan), static_cast<int>(plan.audioSources.size()),
                       options_.startTimeoutMs,
                       CaptureProcess::Encoder{options_.encoder, [plan](const QString& videoStart) {
                                                   return encoderArguments(plan, videoStart);
                                               }});
        if (co_await qCoro(process, &CaptureProcess::ready)) {
            break;
        }
        if (!capture_) {
            co_return false;
        }
        // x11grab's connection can be dropped by the server as another client's closes
        // (a pause's own ffmpeg, a short-lived tool); while our own connection sees the
        // display, that is tried again.
        const bool dropped = !capture_->plan.synthetic && monitor_ && !capture_->displayLost &&
                             process->lastLinesText().contains(QLatin1String("Cannot open display")) &&
                             attempt < 3;
        if (!dropped) {
            // A start that stalled is told in the user's words; ffmpeg's lines go to the log.
            if (!process->startFailure().isEmpty()) {
                qWarning().noquote() << "The capture's start stalled; ffmpeg's last lines:" << process->lastLinesText();
            }
            *failure = process->startFailure().isEmpty() ? process->lastLinesText() : process->startFailure();
            co_return false;
        }
        if (!process->hasFinished()) {
            co_await qCoro(process, &CaptureProcess::finished);
        }
        process->deleteLater();
        if (!capture_) {
            co_return false;
        }
    }
    // x11grab stamps frames with the wall clock; a synthetic source starts at zero.
    const std::int64_t start = capture_->plan.synthetic ? X11InputMonitor::realtimeMicros()
                                                        : static_cast<std::int64_t>(std::llround(*process->inputStart() * 1e6));
    onSegmentStarted(start);
    co_return true;
}

void CapturePlugin::onSegmentStarted(std::int64_t realtimeMicros) {
    capture_->segmentStart = realtimeMicros;
    screenStarts_.push_back(realtimeMicros);
    {
        // The camera's stretches are measured against these after a crash.
        QFile file(capture_->segments.back() + QStringLiteral(".start-time"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(CameraRecorder::startTimeText(realtimeMicros).toLatin1());
        }
    }
    if (capture_->earlyPointer) {
        // The last position before the first frame is where the segment begins.
        EncodableMap sample = *capture_->earlyPointer;
        sample.insertOrAssign("timestampMicros", EncodableValue::integer(capture_->closedMicros));
        capture_->earlyPointer.reset();
        send(cursor_, std::move(sample));
    }
}

bool CapturePlugin::startInputs() {
    const SegmentPlan& plan = capture_->plan;
    if (plan.synthetic) {
        scriptTimer_.start();
        return true;
    }
    if (capture_->wayland) {
        // The pointer comes with the stream's pictures; clicks and keys only from the
        // kernel's input nodes, where the user may read them.
        const QRect rect = plan.rect;
        struct Pointer {
            std::optional<QPoint> at;
            std::int64_t lastMicros = 0;
            bool clicked = false;
        };
        auto pointer = std::make_shared<Pointer>();
        capture_->wayland->setCursorCallback([this, rect, pointer](std::int64_t at, int x, int y) {
            pointer->at = QPoint(x, y);
            pointer->lastMicros = std::max(pointer->lastMicros, at);
            onPointer(pointer->lastMicros, x, y, pointer->clicked, "arrow", rect);
        });
        // The layout is asked of XWayland only when there are keys to read: some desktops
        // start it on demand.
        if (EvdevInputMonitor::available(options_.inputDevices)) {
            evdev_ = std::make_unique<EvdevInputMonitor>(
                options_.inputDevices, EvdevInputDecoder::layoutOf(options_.display), this,
                EvdevInputMonitor::Callbacks{
                    [this, rect, pointer](std::int64_t at, bool clicked) {
                        pointer->clicked = clicked;
                        if (pointer->at) {
                            // Not before the last position: the samples stay in time order.
                            pointer->lastMicros = std::max(pointer->lastMicros, at);
                            onPointer(pointer->lastMicros, pointer->at->x(), pointer->at->y(), clicked, "arrow", rect);
                        }
                    },
                    [this](std::int64_t at, const std::string& label) { onKey(at, label); }});
            if (!evdev_->start()) {
                evdev_.reset();
            }
        }
        if (!evdev_) {
            if (!inputNoticeSent_) {
                inputNoticeSent_ = true;
                notices_.holding = !notices_.sink;
                send(notices_, EncodableMap{{"message", "Clicks and keys are not recorded on this desktop."}});
            }
        }
        capture_->wayland->setEndedCallback([this] {
            if (capture_ && (state_ == State::recording || state_ == State::paused)) {
                fail(QStringLiteral("Recording stopped: the desktop stopped sharing the screen. What was recorded so "
                                    "far is kept."));
            }
        });
        return true;
    }
    if (const std::shared_ptr<X11Frames>& frames = capture_->frames) {
        QPointer<CapturePlugin> self(this);
        frames->setLossCallback([self, grabber = frames.get()](X11Frames::Loss loss) {
            // From the grab thread to ours.
            QMetaObject::invokeMethod(
                self.data(),
                [self, grabber, loss] {
                    if (!self || !self->capture_ || self->capture_->frames.get() != grabber) {
                        return;
                    }
                    if (loss == X11Frames::Loss::display) {
                        self->onDisplayLost();
                    } else {
                        self->onWindowLost();
                    }
                },
                Qt::QueuedConnection);
        });
    }
    monitor_ = std::make_unique<X11InputMonitor>(
        plan.display, plan.rect, plan.window, this,
        X11InputMonitor::Callbacks{
            [this](const X11InputMonitor::Pointer& p) {
                onPointer(p.realtimeMicros, p.rootX, p.rootY, p.clicked, p.state, p.rect);
            },
            [this](const X11InputMonitor::Key& k) { onKey(k.realtimeMicros, k.label); },
            [this] { onDisplayLost(); }});
    if (!monitor_->start()) {
        monitor_.reset();
        return false;
    }
    return true;
}

void CapturePlugin::onDisplayLost() {
    if (!capture_) {
        return;
    }
    capture_->displayLost = true;
    // A pause under way reports it once its segment is closed; a stop needs no report.
    if (state_ == State::recording || state_ == State::starting || state_ == State::resuming ||
        state_ == State::paused) {
        fail(QString::fromLatin1(displayLostMessage));
    }
}

void CapturePlugin::onWindowLost() {
    if (capture_ && (state_ == State::recording || state_ == State::starting || state_ == State::resuming ||
                     state_ == State::paused)) {
        fail(QString::fromLatin1(windowLostMessage));
    }
}

void CapturePlugin::stopInputs() {
    monitor_.reset();
    evdev_.reset();
    if (capture_ && capture_->wayland) {
        capture_->wayland->setCursorCallback({});
        capture_->wayland->setEndedCallback({});
    }
    scriptTimer_.stop();
}

void CapturePlugin::scriptedPointer() {
    if (!capture_) {
        return;
    }
    // A slow circle around the middle, clicking once a second.
    const std::int64_t now = X11InputMonitor::realtimeMicros();
    const double t = static_cast<double>(now % 8'000'000) / 8e6 * 2 * M_PI;
    const QRect r = capture_->plan.rect;
    const int x = r.center().x() + static_cast<int>(std::cos(t) * r.width() / 4);
    const int y = r.center().y() + static_cast<int>(std::sin(t) * r.height() / 4);
    onPointer(now, x, y, (now / 100'000) % 10 == 0, "arrow", r);
}

void CapturePlugin::onPointer(std::int64_t realtimeMicros, int rootX, int rootY, bool clicked,
                              const std::string& state, QRect rect) {
    if (!capture_ || !(state_ == State::starting || state_ == State::recording || state_ == State::resuming) ||
        rect.width() <= 0 || rect.height() <= 0) {
        return;
    }
    const Capture& c = *capture_;
    EncodableMap sample{
        {"x", static_cast<double>(rootX - rect.x()) * c.plan.width / rect.width()},
        {"y", static_cast<double>(rootY - rect.y()) * c.plan.height / rect.height()},
        {"timestampMicros", EncodableValue::integer(0)},
        {"isClicked", clicked},
        {"state", state},
    };
    if (!c.segmentStart || realtimeMicros < *c.segmentStart) {
        capture_->earlyPointer = std::move(sample);
        return;
    }
    sample.insertOrAssign("timestampMicros",
                          EncodableValue::integer(c.closedMicros + (realtimeMicros - *c.segmentStart)));
    send(cursor_, std::move(sample));
}

void CapturePlugin::onKey(std::int64_t realtimeMicros, const std::string& label) {
    if (!capture_ || state_ != State::recording || !capture_->segmentStart ||
        realtimeMicros < *capture_->segmentStart) {
        return;
    }
    send(keys_, EncodableMap{{"timestampMicros", EncodableValue::integer(capture_->closedMicros +
                                                                        (realtimeMicros - *capture_->segmentStart))},
                             {"label", label}});
}

void CapturePlugin::onProcessFinished() {
    if (!capture_ || process_ == nullptr || process_->stopRequested()) {
        return;
    }
    if (state_ != State::recording) {
        return;  // a start or resume that failed answers its own caller
    }
    const QString lines = process_->lastLinesText();
    if (capture_->displayLost) {
        fail(QString::fromLatin1(displayLostMessage));
    } else if (lines.contains(QLatin1String("No space left on device"))) {
        fail(QString::fromLatin1(diskFullMessage));
    } else {
        const QString last = process_->lastLines().isEmpty() ? QStringLiteral("no output") : process_->lastLines().last();
        fail(QStringLiteral("Recording stopped: the capture ended unexpectedly (%1). What was recorded so far is kept.")
                 .arg(last));
    }
}

void CapturePlugin::fail(const QString& message) {
    if (!capture_ || capture_->errorSent) {
        return;
    }
    capture_->errorSent = true;
    state_ = State::failed;
    setCaptureRunning(false);
    if (process_ != nullptr && process_->running()) {
        process_->requestStop();
    }
    stopInputs();
    usageTimer_.stop();
    send(errors_, EncodableMap{{"message", message.toStdString()}});
}

QCoro::Task<EncodableValue> CapturePlugin::pause() {
    if (state_ == State::paused) {
        co_return EncodableValue();
    }
    if (state_ != State::recording) {
        refuse("NOT_RECORDING", QStringLiteral("Nothing is being recorded."));
    }
    state_ = State::pausing;
    CaptureProcess* process = process_;
    auto cameraStopped = stopCameraSegment();
    stopSegmentHere(*process);
    if (!process->hasFinished()) {
        co_await qCoro(process, &CaptureProcess::finished);
    }
    co_await std::move(cameraStopped);
    if (!capture_) {
        co_return EncodableValue();
    }
    co_await measureSegment(capture_->segments.back());
    if (!capture_) {
        co_return EncodableValue();
    }
    capture_->closedMicros += capture_->segmentMicros.back();
    capture_->segmentStart.reset();
    capture_->earlyPointer.reset();
    state_ = State::paused;
    setCaptureRunning(false);
    if (capture_->displayLost) {
        fail(QString::fromLatin1(displayLostMessage));
    }
    co_return EncodableValue();
}

QCoro::Task<EncodableValue> CapturePlugin::resume() {
    if (state_ == State::recording) {
        co_return EncodableValue();
    }
    if (state_ != State::paused) {
        refuse("NOT_RECORDING", QStringLiteral("No recording is paused."));
    }
    state_ = State::resuming;
    if (monitor_) {
        monitor_->forceSample();
    }
    const QString path = QStringLiteral("%1.seg%2.mp4").arg(capture_->outputPath).arg(capture_->segments.size());
    QString failure;
    auto cameraStarted = startCameraSegment();
    const bool started = co_await startSegment(path, &failure);
    co_await std::move(cameraStarted);
    if (!capture_) {
        co_return EncodableValue();
    }
    if (!started) {
        // The camera's segments follow the screen's one for one: without the screen's
        // segment the camera is not recorded further.
        co_await stopCameraSegment();
        if (camera_ != nullptr && camera_->segmentCount() > screenStarts_.size()) {
            camera_->abandonSegment();
        }
        capture_->segments.pop_back();
        QFile::remove(path);
        if (state_ != State::failed) {
            state_ = State::paused;
        }
        refuse("CAPTURE_FAILED", QStringLiteral("The capture did not resume: %1").arg(failure));
    }
    if (state_ == State::failed) {
        co_return EncodableValue();  // the display went meanwhile; its error event says so
    }
    state_ = State::recording;
    setCaptureRunning(true);
    co_return EncodableValue();
}

void CapturePlugin::stopSegmentHere(CaptureProcess& process) {
    if (!capture_ || capture_->plan.synthetic || !capture_->plan.rawVideo.isEmpty()) {
        // Our own pictures' pipe is closed after the last picture given: nothing to wait for.
        process.requestStop();
        return;
    }
    // x11grab's queue is passed in order: once a picture taken now has left it, every
    // earlier one has. The grabber reads sound and picture by their times, so the sound
    // up to now has then left its own queue too, give or take a packet (20 ms).
    const std::int64_t now = X11InputMonitor::realtimeMicros();
    process.requestStopAfter(capture_->plan.audioSources.isEmpty() ? now : now + 40'000);
}

QCoro::Task<void> CapturePlugin::measureSegment(QString path) {
    const int fps = capture_->plan.fps;
    // The movie's own index answers at once; ffprobe, which reads the whole movie, only
    // where the index cannot be read.
    std::optional<SegmentLength> indexed = fragmentedSegmentLength(path, fps);
    if (!indexed) {
        const ProgramRun run = co_await runProgram(options_.ffprobe, segmentProbeArguments(path), 120);
        if (!capture_) {
            co_return;
        }
        indexed = segmentLength(run.out, fps);
    }
    const SegmentLength length = *indexed;
    capture_->segmentMicros.push_back(length.joinMicros);
    capture_->pictureMicros.push_back(length.pictureMicros);
    capture_->endMicros.push_back(length.endMicros);
    capture_->primingMicros.push_back(length.primingMicros);
    // Pictures taken late leave their slots to the picture before: said as dropped frames.
    const std::int64_t frameSlots = (length.pictureMicros * fps + 500'000) / 1'000'000;
    capture_->droppedFrames += std::max<std::int64_t>(0, frameSlots - length.pictures);
}

std::size_t CapturePlugin::lastSegmentWithPictures() const {
    const std::vector<std::int64_t>& pictures = capture_->pictureMicros;
    for (std::size_t i = pictures.size(); i > 0; --i) {
        if (pictures[i - 1] > 0) {
            return i - 1;
        }
    }
    return pictures.size();
}

std::unique_ptr<PreparedJoin> CapturePlugin::prepareJoin() const {
    if (capture_->plan.audioSources.isEmpty() || capture_->segments.size() < 2) {
        // One segment stays as written (with sound, its priming noted in place); several
        // without sound are appended in this process. An ffmpeg loading meanwhile would only
        // take the draining encoder's processor.
        return nullptr;
    }
    // The movie's zero is the first picture of its first segment with pictures: that
    // segment's priming moves the joined movie back. Known from its first fragment, on disk
    // a second into the segment (a shorter one is joined by a join started afterwards).
    for (std::size_t i = 0; i < capture_->segments.size(); ++i) {
        if (i < capture_->pictureMicros.size()) {
            if (capture_->pictureMicros[i] > 0) {
                return std::make_unique<PreparedJoin>(options_.ffmpeg, joiningPath(), capture_->primingMicros[i]);
            }
            continue;
        }
        const auto running = fragmentedSegmentLength(capture_->segments[i], capture_->plan.fps);
        if (running && running->pictures > 0) {
            return std::make_unique<PreparedJoin>(options_.ffmpeg, joiningPath(), running->primingMicros);
        }
        break;
    }
    return nullptr;
}

QString CapturePlugin::joiningPath() const { return capture_->outputPath + QStringLiteral(".joining.mp4"); }

QCoro::Task<void> CapturePlugin::joinSegments(std::unique_ptr<PreparedJoin> prepared) {
    const QString output = capture_->outputPath;
    const QString joining = joiningPath();
    std::optional<std::int64_t> priming;  // the first joined segment's
    QString list;
    const std::size_t lastJoined = lastSegmentWithPictures();
    for (std::size_t i = 0; i < capture_->segments.size(); ++i) {
        if (i >= capture_->segmentMicros.size() || capture_->pictureMicros[i] <= 0) {
            continue;  // a segment that holds no picture holds nothing to join
        }
        if (!priming) {
            priming = capture_->primingMicros[i];
        }
        // The movie ends where its last picture does.
        const bool last = i == lastJoined;
        list += last ? concatEntry(capture_->segments[i], capture_->pictureMicros[i])
                     : concatEntry(capture_->segments[i], capture_->segmentMicros[i], capture_->endMicros[i]);
    }
    ProgramRun run;
    if (capture_->plan.audioSources.isEmpty()) {
        run.ok = co_await appendSegments();
        if (!capture_) {
            co_return;
        }
    }
    if (!run.ok && prepared && prepared->primingMicros() == priming.value_or(0)) {
        stopStep("prepared-join");
        run = co_await prepared->run(list, 600);
        prepared.reset();
        if (!capture_) {
            co_return;
        }
    }
    if (!run.ok) {
        // Not prepared, or it failed: a join of its own, from a list file.
        prepared.reset();
        stopStep("ffmpeg-join");
        const QString listPath = output + QStringLiteral(".concat.txt");
        {
            QFile file(listPath);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(list.toUtf8()) < 0) {
                refuse("CAPTURE_FAILED", QStringLiteral("Cannot join the recording: %1").arg(file.errorString()));
            }
        }
        run = co_await runProgram(options_.ffmpeg, joinArguments(listPath, joining, priming.value_or(0)), 600);
        QFile::remove(listPath);
        if (!capture_) {
            co_return;
        }
    }
    if (!run.ok) {
        QFile::remove(joining);
        // The segments stay beside the movie: nothing recorded is lost.
        refuse("CAPTURE_FAILED",
               QStringLiteral("Cannot join the recording: %1").arg(run.err.trimmed().section('\n', -3)));
    }
    if (::rename(QFile::encodeName(joining).constData(), QFile::encodeName(output).constData()) != 0) {
        QFile::remove(joining);
        refuse("CAPTURE_FAILED", QStringLiteral("Cannot join the recording: %1").arg(qt_error_string(errno)));
    }
    for (std::size_t i = 1; i < capture_->segments.size(); ++i) {
        QFile::remove(capture_->segments[i]);
    }
    stopStep("joined");
}

QCoro::Task<bool> CapturePlugin::appendSegments() {
    // Placed as the concat join places them: each after the lengths of the joined ones before.
    std::vector<FragmentedPiece> pieces;
    std::int64_t start = 0;
    for (std::size_t i = 0; i < capture_->segments.size() && i < capture_->segmentMicros.size(); ++i) {
        if (capture_->pictureMicros[i] <= 0) {
            continue;
        }
        pieces.push_back(FragmentedPiece{capture_->segments[i], start});
        start += capture_->segmentMicros[i];
    }
    const QString joining = joiningPath();
    stopStep("append-started");
    // Started apart from the co_await: g++ 12 destroys a lambda made inside one twice.
    QFuture<QString> joined =
        QtConcurrent::run([pieces = std::move(pieces), joining] { return joinFragmentedMovies(pieces, joining); });
    const QString failure = co_await joined;
    if (failure.isEmpty()) {
        co_return true;
    }
    qWarning() << "The stretches are joined by ffmpeg:" << failure;
    QFile::remove(joining);
    co_return false;
}

QCoro::Task<bool> CapturePlugin::finishAsWritten() {
    stopStep("note-started");
    // Started apart from the co_await: g++ 12 destroys a lambda made inside one twice.
    QFuture<QString> noted =
        QtConcurrent::run([path = capture_->segments.front(), picture = capture_->pictureMicros.front()] {
            return finishInPlace(path, picture);
        });
    const QString failure = co_await noted;
    if (!failure.isEmpty()) {
        qWarning() << "The movie is rewritten to skip its sound's priming:" << failure;
        co_return false;
    }
    stopStep("noted");
    co_return true;
}

void CapturePlugin::stopStep(const char* step) const {
    if (options_.stopStep) {
        options_.stopStep(QString::fromLatin1(step));
    }
}

QCoro::Task<EncodableValue> CapturePlugin::stop() {
    if (state_ == State::idle || !capture_) {
        refuse("NOT_RECORDING", QStringLiteral("Nothing is being recorded."));
    }
    if (state_ != State::recording && state_ != State::paused && state_ != State::failed) {
        refuse("BUSY", QStringLiteral("The recording is busy; try again."));
    }
    const State before = state_;
    state_ = State::stopping;
    stopStep("plugin-asked");
    stopInputs();
    usageTimer_.stop();
    CaptureProcess* process = process_;
    // The camera's movie is finished beside the screen's: its ffmpeg ends with the screen's,
    // and its join runs while the screen's movie is closed, measured and joined.
    auto cameraFinished = finishCamera();
    std::exception_ptr failure;
    try {
        std::unique_ptr<PreparedJoin> prepared;
        if (process != nullptr && process->running()) {
            if (options_.stopStep) {
                process->setStopSteps([self = QPointer<CapturePlugin>(this)](const char* step) {
                    if (self) self->stopStep(step);
                });
            }
            stopSegmentHere(*process);
            prepared = prepareJoin();
            co_await qCoro(process, &CaptureProcess::finished);
        } else {
            prepared = prepareJoin();
        }
        // The segment that ran up to now (or up to a failure) is measured from its file.
        while (capture_ && capture_->segmentMicros.size() < capture_->segments.size()) {
            co_await measureSegment(capture_->segments[capture_->segmentMicros.size()]);
        }
        stopStep("measured");
        if (capture_ && capture_->segments.size() > 1) {
            try {
                co_await joinSegments(std::move(prepared));
            } catch (...) {
                state_ = State::failed;
                throw;
            }
        } else if (capture_ && !capture_->primingMicros.empty() && capture_->primingMicros[0] > 0 &&
                   capture_->pictureMicros[0] > 0 && !co_await finishAsWritten()) {
            // Read as written in fragments, the movie starts at its sound's priming, and players
            // show every picture that much later than the pointer's times; rewritten whole (as
            // a join writes it), its edit list skips the priming. Kept as written if that fails
            // too: nothing is lost, the pictures are only the priming late.
            try {
                co_await joinSegments(std::move(prepared));
            } catch (const std::exception& e) {
                qWarning() << "The movie is kept as written:" << e.what();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Never left running: it writes into this plug-in and its camera.
    co_await std::move(cameraFinished);
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (!capture_) {
        co_return EncodableValue();
    }
    forgetStartTimes();
    EncodableMap answer = result();
    capture_.reset();
    if (process_ != nullptr) {
        process_->deleteLater();
        process_ = nullptr;
    }
    lastTicks_.clear();
    state_ = State::idle;
    setCaptureRunning(false);
    stopStep("answered");
    co_return answer;
}

EncodableMap CapturePlugin::result() const {
    const Capture& c = *capture_;
    // The movie's length as written: where its last picture ends.
    std::int64_t durationMicros = 0;
    for (std::int64_t m : c.segmentMicros) {
        durationMicros += m;
    }
    if (const std::size_t last = lastSegmentWithPictures(); last < c.segmentMicros.size()) {
        durationMicros -= c.segmentMicros[last] - c.pictureMicros[last];
    }
    EncodableList cpu;
    for (double v : c.cpu) {
        cpu.emplace_back(v);
    }
    EncodableList mem;
    for (std::int64_t v : c.mem) {
        mem.emplace_back(EncodableValue::integer(v));
    }
    return EncodableMap{{"outputPath", c.outputPath.toStdString()},
                        {"width", c.plan.width},
                        {"height", c.plan.height},
                        {"droppedFrames", EncodableValue::integer(c.droppedFrames)},
                        {"durationMicros", EncodableValue::integer(durationMicros)},
                        {"cpuPctSamples", cpu},
                        {"memBytesSamples", mem},
                        {"cameraFrameCount", EncodableValue::integer(cameraSummary_ ? cameraSummary_->frameCount : 0)},
                        {"cameraWidth", cameraSummary_ ? cameraSummary_->width : 0},
                        {"cameraHeight", cameraSummary_ ? cameraSummary_->height : 0},
                        {"cameraOffsetMicros", EncodableValue::integer(cameraSummary_ ? cameraSummary_->offsetMicros : 0)}};
}

void CapturePlugin::sampleUsage() {
    if (!capture_) {
        return;
    }
    std::vector<qint64> pids{static_cast<qint64>(::getpid())};
    if (process_ != nullptr) {
        for (qint64 pid : process_->pids()) {
            pids.push_back(pid);
        }
    }
    if (camera_ != nullptr) {
        for (qint64 pid : camera_->pids()) {
            pids.push_back(pid);
        }
    }
    const std::int64_t now = X11InputMonitor::realtimeMicros();
    std::uint64_t deltaTicks = 0;
    std::int64_t rss = 0;
    std::map<qint64, std::uint64_t> ticks;
    for (qint64 pid : pids) {
        const auto reading = ProcessStats::read(static_cast<pid_t>(pid));
        if (!reading) {
            continue;
        }
        ticks[pid] = reading->cpuTicks;
        rss += reading->rssBytes;
        const auto before = lastTicks_.find(pid);
        if (before != lastTicks_.end() && reading->cpuTicks >= before->second) {
            deltaTicks += reading->cpuTicks - before->second;
        }
    }
    if (lastUsageAt_ > 0 && now > lastUsageAt_) {
        const double seconds = static_cast<double>(now - lastUsageAt_) / 1e6;
        capture_->cpu.push_back(static_cast<double>(deltaTicks) / ProcessStats::ticksPerSecond() / seconds * 100.0);
        capture_->mem.push_back(rss);
    }
    lastTicks_ = std::move(ticks);
    lastUsageAt_ = now;
}

void CapturePlugin::prepareCamera(const EncodableMap& request) {
    const EncodableMap* choice = mapField(request, "camera");
    if (choice == nullptr) {
        return;
    }
    const QString uid = stringField(*choice, "deviceUid");
    QString label = stringField(*choice, "deviceLabel");
    if (label.isEmpty()) {
        label = QStringLiteral("Camera");
    }
    QString failure;
    const auto source = uid.isEmpty() ? std::nullopt : options_.cameraSource(uid, label, &failure);
    if (!source) {
        if (failure.isEmpty()) {
            failure = QStringLiteral("No camera is chosen.");
        }
        options_.notice(failure + QStringLiteral(" The screen is recorded without the camera."));
        return;
    }
    camera_ = new CameraRecorder(options_.ffmpeg, options_.ffprobe, *source,
                                 capture_->outputPath + QStringLiteral(".camera.mov"), options_.startTimeoutMs, this);
    QPointer<CapturePlugin> self(this);
    connect(camera_, &CameraRecorder::lost, this, [self](const QString& message) {
        if (self) self->options_.notice(message);
    });
}

QCoro::Task<void> CapturePlugin::startCameraSegment() {
    QPointer<CameraRecorder> camera(camera_);
    if (camera && !camera->isLost()) {
        co_await camera->startSegment();
    }
}

QCoro::Task<void> CapturePlugin::stopCameraSegment() {
    QPointer<CameraRecorder> camera(camera_);
    if (camera) {
        co_await camera->stopSegment();
    }
}

QCoro::Task<void> CapturePlugin::finishCamera() {
    QPointer<CameraRecorder> camera(camera_);
    if (camera) {
        // The lengths of the screen's segments before the last are known: the camera's join needs no more.
        std::vector<std::int64_t> starts = screenStarts_;
        std::vector<std::int64_t> lengths;
        if (capture_) {
            lengths = capture_->segmentMicros;
        }
        cameraSummary_ = co_await camera->finish(std::move(starts), std::move(lengths));
    }
}

void CapturePlugin::forgetStartTimes() {
    // A clean stop: the offset is in the result, the start times are no longer needed.
    QFile::remove(capture_->outputPath + QStringLiteral(".start-time"));
    for (const QString& segment : capture_->segments) {
        QFile::remove(segment + QStringLiteral(".start-time"));
    }
    if (camera_ != nullptr) {
        camera_->forgetStartTimes();
    }
    dropCamera(false);
}

void CapturePlugin::dropCamera(bool removeFiles) {
    if (camera_ == nullptr) {
        return;
    }
    if (removeFiles) {
        camera_->removeFiles();
    }
    camera_->deleteLater();
    camera_ = nullptr;
}

}  // namespace host
