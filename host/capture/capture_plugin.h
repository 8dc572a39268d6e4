#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QRect>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "host/capture/camera_devices.h"
#include "host/capture/camera_monitor.h"
#include "host/capture/camera_recorder.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/event_channel.h"
#include "toolkit/method_call.h"
#include "toolkit/method_channel.h"
#include "host/capture/wayland_session.h"

namespace host {

class CapturePickers;
class CaptureProcess;
class EvdevInputMonitor;
class LogindSleepSource;
class PortalHotkeySource;
class PreparedJoin;
class PulseSources;
class X11HotkeySource;
class X11Frames;
class X11InputMonitor;
class WaylandCapture;

// The capture plug-in: answers the recording channel and feeds the six event channels.
// Screens, areas and windows are taken by a thread of ours (x11grab where it cannot) and
// recorded by ffmpeg into fragmented MP4; a
// pause closes the running segment and a resume starts the next, joined at stop. The
// pointer and keys come from X on a thread of their own; without a display the source
// is a synthetic test pattern with a scripted pointer.
class CapturePlugin : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString display;  // empty: $DISPLAY
        QString ffmpeg = QStringLiteral("ffmpeg");  // the grabber
        QString encoder = QStringLiteral("ffmpeg");
        QString ffprobe = QStringLiteral("ffprobe");
        QString pactl = QStringLiteral("pactl");
        int startTimeoutMs = 10'000;
        // Where logind is reached; default: the system bus.
        std::function<QDBusConnection()> systemBus;
        // Where the desktop's portals are reached on Wayland; default: the session bus.
        std::function<QDBusConnection()> sessionBus;
        // Where webcams are found and how they are asked.
        CameraDevices::System cameraDevices = CameraDevices::defaultSystem();
        // How the chosen camera (its id and label) is read; none with *failure set when it
        // cannot be. Default: the V4L2 device of that id, in the best format it offers.
        std::function<std::optional<CameraRecorder::Source>(const QString& uid, const QString& label, QString* failure)>
            cameraSource;
        // Words for the user about a camera that fails while the screen goes on; default:
        // a desktop notification.
        std::function<void(const QString& message)> notice;
        // X11 or Wayland; default: X11 when a display is named, else as the session says.
        std::optional<SessionKind> session;
        // Where clicks and keys are read from on Wayland, when the user may read them.
        QString inputDevices = QStringLiteral("/dev/input");
        // Told each step of a stop as it is taken (a name without spaces): where a stop's
        // time goes, for the benchmarks' drivers.
        std::function<void(const QString& step)> stopStep;
    };

    // Serves the capture channels on messenger for as long as the messenger lives.
    static void registerWith(toolkit::BinaryMessenger& messenger);

    CapturePlugin(toolkit::BinaryMessenger& messenger, Options options, QObject* parent = nullptr);
    ~CapturePlugin() override;

    // The process id of the running ffmpeg that writes the movie, 0 when none runs.
    qint64 ffmpegPid() const;
    // The process id of the running ffmpeg that writes the camera movie, 0 when none runs.
    qint64 cameraPid() const;
    // How much of the movie is encoded so far, in movie microseconds; 0 when idle.
    std::int64_t encodedMicros() const;
    // Whether a sleep delay inhibitor is held now.
    bool holdsSleepInhibitor() const;

    // The ffmpeg arguments of one capture segment: a grabber that writes raw pictures and
    // sound with their wall-clock times to its standard output, and an encoder that reads
    // them and writes the movie, given the video input's first time as printed.
    struct SegmentPlan {
        bool synthetic = false;
        QString display;
        QRect rect;
        unsigned long window = 0;
        int width = 0;
        int height = 0;
        int fps = 60;
        QStringList audioSources;
        QString path;
        // The pipe our own raw pictures come through, and their pixel format (empty: x11grab).
        QString rawVideo;
        QString rawFormat;
    };
    static QStringList grabberArguments(const SegmentPlan& plan);
    static QStringList encoderArguments(const SegmentPlan& plan, const QString& videoStart);

private:
    enum class State { idle, starting, recording, pausing, paused, resuming, stopping, failed };

    // One event channel: the current listener, and what was sent before the first one.
    struct Stream {
        std::shared_ptr<toolkit::EventSink> sink;
        std::vector<toolkit::EncodableValue> held;
        bool holding = false;
    };

    struct Capture {
        SegmentPlan plan;
        QString outputPath;
        std::vector<QString> segments;
        std::vector<std::int64_t> segmentMicros;  // of the closed segments, as the join places them
        std::vector<std::int64_t> pictureMicros;  // where each closed segment's last picture ends
        std::vector<std::int64_t> endMicros;      // where each closed segment's kept packets end
        std::vector<std::int64_t> primingMicros;  // how long before its first picture its sound starts
        std::int64_t closedMicros = 0;
        std::int64_t droppedFrames = 0;
        std::optional<std::int64_t> segmentStart;  // realtime µs of the segment's first frame
        std::optional<toolkit::EncodableMap> earlyPointer;
        std::vector<double> cpu;
        std::vector<std::int64_t> mem;
        bool errorSent = false;
        bool displayLost = false;
        std::shared_ptr<WaylandCapture> wayland;
        std::shared_ptr<X11Frames> frames;  // the X screen's pictures, when ours
    };

    QCoro::Task<toolkit::EncodableValue> handle(toolkit::MethodCall call);
    QCoro::Task<toolkit::EncodableValue> startLive(toolkit::EncodableValue arguments);
    QCoro::Task<toolkit::EncodableValue> pause();
    QCoro::Task<toolkit::EncodableValue> resume();
    QCoro::Task<toolkit::EncodableValue> stop();
    QCoro::Task<toolkit::EncodableValue> screenPermission();
    QCoro::Task<toolkit::EncodableValue> microphonePermission();
    // The camera beside the screen: started, paused and joined with its segments.
    void prepareCamera(const toolkit::EncodableMap& request);
    QCoro::Task<void> startCameraSegment();
    QCoro::Task<void> stopCameraSegment();
    QCoro::Task<void> finishCamera();
    void forgetStartTimes();
    void dropCamera(bool removeFiles);
    QCoro::Task<void> registerHotkeys();
    void unregisterHotkeys();
    void startSleepObserver();
    // A running capture keeps logind from sleeping until it has paused.
    void setCaptureRunning(bool running);

    // Starts ffmpeg on the capture's next segment; true once its first frame came.
    QCoro::Task<bool> startSegment(QString path, QString* failure);
    // Appends the segment's lengths (where the join places the next one, where its
    // picture ends) and counts the frames it left out.
    QCoro::Task<void> measureSegment(QString path);
    // Stops the running segment, keeping every picture taken until now.
    void stopSegmentHere(CaptureProcess& process);
    // The closed segment the joined movie ends with; none: the count of closed segments.
    std::size_t lastSegmentWithPictures() const;
    // The join's ffmpeg, started early when the stop will join or rewrite the movie.
    std::unique_ptr<PreparedJoin> prepareJoin() const;
    QString joiningPath() const;
    QCoro::Task<void> joinSegments(std::unique_ptr<PreparedJoin> prepared = nullptr);
    // Joins a take without sound by appending its stretches' fragments into joiningPath();
    // false when they cannot be (the movie is then joined by ffmpeg).
    QCoro::Task<bool> appendSegments();
    // Makes the movie of a take of one stretch with sound read as its join would, in place
    // (see finishInPlace); false when it cannot (the movie untouched).
    QCoro::Task<bool> finishAsWritten();
    void stopStep(const char* step) const;

    void serve(const char* channel, Stream& stream);
    void send(Stream& stream, toolkit::EncodableValue event);
    void onPointer(std::int64_t realtimeMicros, int rootX, int rootY, bool clicked, const std::string& state,
                   QRect rect);
    void onKey(std::int64_t realtimeMicros, const std::string& label);
    void onSegmentStarted(std::int64_t realtimeMicros);
    void onProcessFinished();
    void fail(const QString& message);
    void sampleUsage();
    // False when the pointer cannot be followed: the display refuses our connection.
    bool startInputs();
    void stopInputs();
    void onDisplayLost();
    void onWindowLost();
    void scriptedPointer();
    toolkit::EncodableMap result() const;

    toolkit::BinaryMessenger* messenger_;
    Options options_;
    std::unique_ptr<PulseSources> pulse_;
    toolkit::MethodChannel channel_;
    std::vector<std::unique_ptr<toolkit::EventChannel>> eventChannels_;
    Stream cursor_;
    Stream keys_;
    Stream errors_;
    Stream micLevel_;
    Stream sleep_;
    Stream hotkeys_;
    // Words for the bar that do not end the recording, each said once.
    Stream notices_;
    bool inputNoticeSent_ = false;

    State state_ = State::idle;
    std::optional<Capture> capture_;
    CaptureProcess* process_ = nullptr;
    CapturePickers* pickers_ = nullptr;
    std::unique_ptr<X11InputMonitor> monitor_;
    std::unique_ptr<EvdevInputMonitor> evdev_;
    X11HotkeySource* hotkeySource_ = nullptr;
    PortalHotkeySource* portalHotkeys_ = nullptr;
    LogindSleepSource* sleepSource_ = nullptr;
    QTimer usageTimer_;
    QTimer scriptTimer_;
    std::map<qint64, std::uint64_t> lastTicks_;
    std::int64_t lastUsageAt_ = 0;
    CameraRecorder* camera_ = nullptr;
    // The webcams present, kept current as they are plugged and unplugged.
    CameraMonitor* cameraMonitor_ = nullptr;
    // The real time of each screen segment's first picture, for the camera's join.
    std::vector<std::int64_t> screenStarts_;
    std::optional<CameraRecorder::Summary> cameraSummary_;
};

}  // namespace host
