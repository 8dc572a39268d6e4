// Driver of the screen-capture benchmark (run through the script bench/capture_x11grab,
// which starts the X server and the moving picture): records the screen through the
// capture plug-in for a while and prints what it delivered, how long the stop took and its
// steps (the drain: from the grabber's end to the encoder's).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include "host/capture/capture_plugin.h"
#include "toolkit/method_channel.h"
#include "vantlo_macos/method_channel_vantlo_macos.h"

namespace {

// Where a stream of the movie ends, in seconds; 0 when it has none.
double streamEnd(const QString& path, const QString& stream) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                            stream, QStringLiteral("-show_entries"),
                                            QStringLiteral("packet=pts_time,duration_time"), QStringLiteral("-of"),
                                            QStringLiteral("csv=p=0"), path});
    probe.waitForFinished(120'000);
    double end = 0;
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() >= 2 && f[0] != "N/A") {
            end = std::max(end, f[0].toDouble() + (f[1] == "N/A" ? 0.0 : f[1].toDouble()));
        }
    }
    return end;
}

// The processor time a process has used so far, in seconds; 0 when it is not there.
double cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return f.size() > 12 ? static_cast<double>(f[11].toLongLong() + f[12].toLongLong()) / sysconf(_SC_CLK_TCK) : 0;
}

// The steps of the stop as the plug-in reports them, in seconds after the stop was asked.
struct StopSteps {
    QElapsedTimer clock;
    std::vector<std::pair<QString, double>> steps;

    void note(const QString& name) {
        if (clock.isValid()) {
            steps.emplace_back(name, static_cast<double>(clock.nsecsElapsed()) / 1e9);
        }
    }
    // When the first step of that name was taken; -1 when it was not.
    double at(const char* name) const {
        for (const auto& [step, seconds] : steps) {
            if (step == QLatin1String(name)) {
                return seconds;
            }
        }
        return -1;
    }
};

QCoro::Task<int> record(toolkit::BinaryMessenger& appSide, vantlo::MethodChannelVantloMacos& platform,
                        host::CapturePlugin& plugin, StopSteps& stopSteps, QString path, int fps, int seconds,
                        QString microphone) {
    std::optional<vantlo::MicrophoneConfig> mic;
    if (!microphone.isEmpty()) {
        mic = vantlo::MicrophoneConfig(microphone.toStdString(), "Microphone");
    }
    // With a stand-in camera (QUORVANE_BENCH_CAMERA set), the camera is recorded beside the screen.
    std::optional<vantlo::CameraConfig> camera;
    if (qEnvironmentVariableIsSet("QUORVANE_BENCH_CAMERA")) {
        camera = vantlo::CameraConfig("stand-in", "Stand-in camera");
    }
    const vantlo::RecordingSettings settings(
        {.source = vantlo::RecordingSource::screen, .frameRate = fps, .microphone = mic, .camera = camera});
    // The take is counted from the start's answer (its first picture is in); the start itself
    // is printed beside it.
    QElapsedTimer starting;
    starting.start();
    co_await platform.startLiveRecording(settings, path.toStdString());
    const double startSeconds = static_cast<double>(starting.nsecsElapsed()) / 1e9;
    QElapsedTimer take;
    take.start();
    QTimer wait;
    wait.setSingleShot(true);
    // A coarse timer may fire 5 % early: the takes compared would differ in length.
    wait.setTimerType(Qt::PreciseTimer);
    wait.start(seconds * 1000);
    co_await qCoro(&wait, &QTimer::timeout);
    const std::int64_t encodedAtStop = plugin.encodedMicros();
    const double takeSeconds = static_cast<double>(take.nsecsElapsed()) / 1e9;
    const double cameraCpu = camera ? cpuSeconds(plugin.cameraPid()) : 0.0;
    stopSteps.clock.start();
    const toolkit::MethodChannel channel("com.quorvane.vantlo/recording", appSide);
    const toolkit::EncodableValue answer = co_await channel.invokeMethod("stopLiveRecording");
    const double stopSeconds = static_cast<double>(stopSteps.clock.nsecsElapsed()) / 1e9;
    // Where the processor time went: this process (the plug-in's own threads, picture pipe and
    // grab thread among them) and its ended children (the segment's grabber and encoder, the join).
    rusage self{};
    rusage children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    const auto usageSeconds = [](const rusage& u) {
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    const vantlo::RecordingResult result = vantlo::RecordingResult::fromMap(answer.map() != nullptr ? *answer.map() : toolkit::EncodableMap{});
    const toolkit::EncodableValue* duration =
        answer.map() != nullptr ? answer.map()->find(toolkit::EncodableValue("durationMicros")) : nullptr;

    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                 QStringLiteral("-count_packets"), QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_packets"),
                 QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1:nokey=1"), path});
    probe.waitForFinished(60'000);
    const long long frames = probe.readAllStandardOutput().trimmed().toLongLong();
    double cpu = 0;
    for (double c : result.perfStats().cpuPctSamples()) {
        cpu += c;
    }
    const auto n = result.perfStats().cpuPctSamples().size();
    const double audioEnd = microphone.isEmpty() ? 0.0 : streamEnd(path, QStringLiteral("a:0"));
    const double videoEnd = streamEnd(path, QStringLiteral("v:0"));
    // The drain: from the grabber's end to the encoder's, what the encoder still had to encode.
    const double grabberEnded = stopSteps.at("grabber-ended");
    const double encoderEnded = stopSteps.at("encoder-ended");
    const double drainSeconds = grabberEnded >= 0 && encoderEnded >= 0 ? encoderEnded - grabberEnded : -1.0;
    QStringList steps;
    for (const auto& [step, at] : stopSteps.steps) {
        steps << QStringLiteral("%1:%2").arg(step).arg(at, 0, 'f', 3);
    }
    std::printf("frames=%lld dup_frames=%lld take_seconds=%.3f duration_seconds=%.3f stop_seconds=%.3f "
                "encoded_at_stop_seconds=%.3f cpu_pct_avg=%.1f rss_peak_mb=%.1f video_end=%.3f audio_end=%.3f "
                "drain_seconds=%.3f start_seconds=%.3f self_cpu_seconds=%.2f children_cpu_seconds=%.2f stop_steps=%s\n",
                frames, static_cast<long long>(result.perfStats().droppedFrames()), takeSeconds,
                duration != nullptr && duration->isNumber() ? duration->numberValue() / 1e6 : -1.0, stopSeconds,
                static_cast<double>(encodedAtStop) / 1e6, n > 0 ? cpu / static_cast<double>(n) : 0.0,
                static_cast<double>(result.perfStats().memBytesPeak()) / 1e6, videoEnd, audioEnd, drainSeconds, startSeconds,
                usageSeconds(self), usageSeconds(children), qPrintable(steps.join(QLatin1Char(','))));
    if (camera) {
        std::printf("camera_frames=%lld camera_size=%lldx%lld camera_cpu_pct=%.1f\n",
                    static_cast<long long>(result.cameraFrameCount()), static_cast<long long>(result.cameraWidth()),
                    static_cast<long long>(result.cameraHeight()), cameraCpu / takeSeconds * 100);
    }
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: %s OUTPUT.mp4 FPS SECONDS [PULSE_SOURCE]   (records $DISPLAY)\n", argv[0]);
        return 2;
    }
    toolkit::BinaryMessenger appSide;
    toolkit::BinaryMessenger hostSide;
    toolkit::BinaryMessenger::link(appSide, hostSide);
    host::CapturePlugin::Options options;
    if (qEnvironmentVariableIsSet("QUORVANE_BENCH_CAMERA")) {
        // "mjpeg:PIPE" or "yuyv:PIPE": a webcam's pictures fed at its rate into a named pipe
        // (compressed ones copied, raw ones encoded); anything else: the live test pattern.
        const QString camera = qEnvironmentVariable("QUORVANE_BENCH_CAMERA");
        const QString kind = camera.section(QLatin1Char(':'), 0, 0);
        const QString pipe = camera.section(QLatin1Char(':'), 1);
        options.cameraSource = [kind, pipe](const QString&, const QString& label, QString*) {
            if (kind == QLatin1String("mjpeg") || kind == QLatin1String("yuyv")) {
                return std::optional(host::CameraRecorder::Source::piped(label, pipe, kind == QLatin1String("mjpeg")));
            }
            return std::optional(host::CameraRecorder::Source::testPattern(label));
        };
    }
    StopSteps stopSteps;
    options.stopStep = [&stopSteps](const QString& step) { stopSteps.note(step); };
    host::CapturePlugin plugin(hostSide, options);
    vantlo::MethodChannelVantloMacos platform(appSide);
    int code = 1;
    auto task = [&]() -> QCoro::Task<void> {
        try {
            const QString microphone = args.size() > 4 ? args[4] : QString();
            code = co_await record(appSide, platform, plugin, stopSteps, args[1], args[2].toInt(), args[3].toInt(),
                                   microphone);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "capture failed: %s\n", e.what());
        }
        QCoreApplication::quit();
    };
    QTimer::singleShot(0, [&] { task(); });
    app.exec();
    return code;
}
