// The MP4 or GIF export from the command line, for checks and benchmarks until the editor's
// export flow exists: progress on standard error, the summary on standard output.
#include <QFileInfo>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "quorvane_engine/export/cancel_token.h"
#include "quorvane_engine/export/export_pipeline.h"
#include "quorvane_engine/export/ffmpeg_probe.h"
#include "quorvane_engine/export/gif_export_pipeline.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/device_frame_catalog.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/services/standard_device_frame_catalog.h"
#include "quorvane_engine/state/editor_project_store.h"
#include "quorvane_engine/utils/run_task.h"

using namespace quorvane;

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int signal) {
    const char byte = char(signal);
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

int usage() {
    std::cerr << "usage: quorvane_export <video> <out.mp4|out.gif> [--resolution 720p|1080p|4k] [--fps N]\n"
                 "       [--compression studio|socialMedia|web|webLow] [--pipe yuv420p|bgra]\n"
                 "An output ending in .gif is exported as a looping GIF (--pipe applies to MP4 only).\n";
    return 2;
}

QCoro::Task<int> exportMain(QStringList args, CancelToken token) {
    const QString video = QFileInfo(args[0]).absoluteFilePath();
    const QString output = QFileInfo(args[1]).absoluteFilePath();
    // The output's extension picks the pipeline.
    const bool gif = output.endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive);
    ExportSettings::Fields fields;
    fields.format = gif ? ExportFormat::gif : ExportFormat::mp4;
    FfmpegPixelFormat pipe = FfmpegPixelFormat::yuv420p;
    for (int i = 2; i + 1 < args.size(); i += 2) {
        const QString& key = args[i];
        const QString value = args[i + 1];
        if (key == "--resolution") {
            fields.resolution = value == "720p" ? ExportResolution::r720p
                                : value == "4k"  ? ExportResolution::r4k
                                                 : ExportResolution::r1080p;
        } else if (key == "--fps") {
            fields.frameRate = value.toInt();
        } else if (key == "--compression") {
            fields.compression = compressionTierNames.fromName(value.toStdString(), CompressionTier::web);
        } else if (key == "--pipe") {
            pipe = value == "bgra" ? FfmpegPixelFormat::bgra : FfmpegPixelFormat::yuv420p;
        } else {
            co_return usage();
        }
    }
    const RecordingMetadata metadata = co_await RecordingMetadata::loadForVideo(video);
    std::optional<CursorRecording> cursor;
    try {
        cursor = co_await CursorRecording::loadFromFile(CursorRecording::sidecarPathFor(video));
    } catch (const std::exception& error) {
        std::cerr << "no cursor data: " << error.what() << "\n";
    }
    // Without a metadata sidecar the movie itself says how long it is.
    Duration duration = metadata.duration().value_or(Duration(0));
    if (duration <= Duration(0)) {
        const FfmpegProbeResult probe = co_await ffmpegProbe(video, metadata.fps());
        duration = fromSeconds(probe.duration().value_or(0.0));
    }
    const EditorProjectStore store(video);
    const EditorProjectState project = co_await store.load(duration);
    const std::shared_ptr<const DeviceFrameCatalog> catalog = co_await loadDeviceFrameCatalog();

    const ExportSettings settings(fields);
    int lastPercent = -1;
    const auto onProgress = [&lastPercent](double p) {
        const int percent = int(p * 100);
        if (percent != lastPercent) {
            lastPercent = percent;
            std::cerr << "progress " << percent << "%\n";
        }
    };
    const auto printSummary = [](const ExportPerfSummary& summary) {
        std::cout << summary.format().toStdString() << "\n";
        for (const QString& warning : summary.warnings) {
            std::cout << "warning: " << warning.toStdString() << "\n";
        }
    };
    try {
        if (gif) {
            GifExportPipeline pipeline(video, output, metadata, cursor, project, settings, catalog, nullptr);
            printSummary(co_await pipeline.run(token, onProgress));
            const GifExportPipeline::PassTimes& t = pipeline.lastPassTimes();
            std::cout << "passes: pass1Ms=" << t.pass1Ms << " pass2Ms=" << t.pass2Ms << "\n";
            co_return 0;
        }
        ExportPipeline pipeline(video, output, metadata, cursor, project, settings, catalog, nullptr);
        pipeline.setPipeFormat(pipe);
        printSummary(co_await pipeline.run(token, onProgress));
        const ExportPipeline::StageTimes& t = pipeline.lastStageTimes();
        std::cout << "stages: frames=" << t.framesWritten << " decodeMs=" << t.decodeMs << " composeMs=" << t.composeMs
                  << " convertMs=" << t.convertMs << " encodeMs=" << t.encodeMs
                  << " composeWaitDecodedMs=" << t.composeWaitDecodedMs
                  << " composeWaitComposedMs=" << t.composeWaitComposedMs << "\n";
        co_return 0;
    } catch (const ExportCancelledException&) {
        std::cerr << "cancelled\n";
        co_return 130;
    } catch (const std::exception& error) {
        std::cerr << "export failed: " << error.what() << "\n";
        co_return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Offscreen: the compositor paints images, never windows.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() < 2 || args.size() % 2 != 0) {
        return usage();
    }
    // Signals reach the event loop through a pipe; the token does the rest.
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) {
        return 1;
    }
    CancelToken token;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&token] {
        char byte = 0;
        [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &byte, 1);
        std::cerr << "signal " << int(byte) << ": cancelling\n";
        token.cancel();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return runTask(exportMain(args, token));
}
