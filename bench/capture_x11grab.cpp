// Driver of the screen-capture benchmark (run through the script bench/capture_x11grab,
// which starts the X server and the moving picture): records the screen through the
// capture plug-in for a while and prints what it delivered and how long the stop took.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <cstdio>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include "host/capture/capture_plugin.h"
#include "vantlo_macos/method_channel_vantlo_macos.h"

namespace {

QCoro::Task<int> record(vantlo::MethodChannelVantloMacos& platform, host::CapturePlugin& plugin, QString path,
                        int fps, int seconds) {
    const vantlo::RecordingSettings settings({.source = vantlo::RecordingSource::screen, .frameRate = fps});
    co_await platform.startLiveRecording(settings, path.toStdString());
    QTimer wait;
    wait.setSingleShot(true);
    wait.start(seconds * 1000);
    co_await qCoro(&wait, &QTimer::timeout);
    const std::int64_t encodedAtStop = plugin.encodedMicros();
    QElapsedTimer stopping;
    stopping.start();
    const vantlo::RecordingResult result = co_await platform.stopLiveRecording();
    const double stopSeconds = static_cast<double>(stopping.nsecsElapsed()) / 1e9;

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
    std::printf("frames=%lld dup_frames=%lld stop_seconds=%.3f encoded_at_stop_seconds=%.3f cpu_pct_avg=%.1f "
                "rss_peak_mb=%.1f\n",
                frames, static_cast<long long>(result.perfStats().droppedFrames()), stopSeconds,
                static_cast<double>(encodedAtStop) / 1e6, n > 0 ? cpu / static_cast<double>(n) : 0.0,
                static_cast<double>(result.perfStats().memBytesPeak()) / 1e6);
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: %s OUTPUT.mp4 FPS SECONDS   (records $DISPLAY)\n", argv[0]);
        return 2;
    }
    toolkit::BinaryMessenger appSide;
    toolkit::BinaryMessenger hostSide;
    toolkit::BinaryMessenger::link(appSide, hostSide);
    host::CapturePlugin plugin(hostSide, {});
    vantlo::MethodChannelVantloMacos platform(appSide);
    int code = 1;
    auto task = [&]() -> QCoro::Task<void> {
        try {
            code = co_await record(platform, plugin, args[1], args[2].toInt(), args[3].toInt());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "capture failed: %s\n", e.what());
        }
        QCoreApplication::quit();
    };
    QTimer::singleShot(0, [&] { task(); });
    app.exec();
    return code;
}
