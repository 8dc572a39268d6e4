// The MP4 export against plain ffmpeg, run by hand (not a Google Benchmark loop: one export
// is seconds long):
//   build/bench/bench_export_mp4 [--skip-4k | --only-4k] [--pipe both|yuv420p|bgra]
// Fixtures are made once by tools/recording_generator under build/bench-fixtures/:
//  - 1080p: a 60 s 1920x1080 30 fps screen-like recording with its cursor, two follow zooms,
//    photo wallpaper and Rounded frame, exported at 1080p web 30 fps. Two references in the
//    same run, both libx264 veryfast 6000k with the source's audio as AAC 192k:
//     - two processes: ffmpeg decoding the recording to raw bgra piped into a second ffmpeg
//       encoding it;
//     - one plain ffmpeg, as a user would type it: the wallpaper photo looped, scaled to
//       cover the output, the movie scaled to where the export puts it and overlaid
//       (-filter_complex scale + overlay).
//    Goal: export wall time at most 1.0x the two-process reference. Prints the times, both
//    ratios, the load average before and after, the CPUs this process may use, the summary
//    and each stage's busy ms per frame, for both pipe formats (yuv420p converted here, or
//    bgra converted by ffmpeg). For the two-core figure run it under taskset -c 0,1: the
//    ffmpeg children inherit the affinity.
//  - 4K: a 20 s 3840x2160 recording exported at 4K. Goal: peak RSS of this process (VmHWM;
//    the ffmpeg children are separate processes) under 600 MB.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>

#include <sched.h>

#include <cmath>
#include <cstdio>
#include <iostream>

#include "bench/bench_fixtures.h"
#include "quorvane_engine/export/export_pipeline.h"
#include "quorvane_engine/export/ffmpeg_resolver.h"
#include "quorvane_engine/models/device_frame_catalog.h"
#include "quorvane_engine/rendering/output_canvas_resolver.h"
#include "quorvane_engine/rendering/wallpaper_painter.h"
#include "quorvane_engine/services/asset_bundle.h"
#include "quorvane_engine/services/standard_device_frame_catalog.h"
#include "quorvane_engine/state/editor_project_store.h"
#include "quorvane_engine/utils/run_task.h"

using namespace quorvane;

namespace {

long statusKb(const char* key) {
    QFile status("/proc/self/status");
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

// Writing 5 to clear_refs resets the peak resident size, so each case measures its own.
void resetPeakRss() {
    QFile clear("/proc/self/clear_refs");
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

QString fixture(const QString& name, const QStringList& generatorArgs) {
    return generatedRecording(name, generatorArgs);
}

struct Result {
    ExportPerfSummary summary;
    ExportPipeline::StageTimes stages;
    double wallSeconds = 0;
    long peakRssMb = 0;
};

Result exportOnce(const QString& video, const QString& output, ExportResolution resolution, FfmpegPixelFormat pipe) {
    QFile::remove(output);
    const RecordingMetadata metadata = runTask(RecordingMetadata::loadForVideo(video));
    const CursorRecording cursor = runTask(CursorRecording::loadFromFile(CursorRecording::sidecarPathFor(video)));
    const EditorProjectState project = runTask(EditorProjectStore(video).load(metadata.duration().value_or(Duration(0))));
    ExportPipeline pipeline(video, output, metadata, cursor, project,
                            ExportSettings({.resolution = resolution, .compression = CompressionTier::web}),
                            runTask(loadDeviceFrameCatalog()), nullptr);
    pipeline.setPipeFormat(pipe);
    resetPeakRss();
    QElapsedTimer timer;
    timer.start();
    Result r;
    r.summary = runTask(pipeline.run(CancelToken()));
    r.wallSeconds = timer.elapsed() / 1000.0;
    r.peakRssMb = statusKb("VmHWM:") / 1024;
    r.stages = pipeline.lastStageTimes();
    return r;
}

// Two ffmpeg processes joined by a pipe, no shell: decode to raw bgra, encode with audio.
double reference(const QString& video, const QString& output) {
    QFile::remove(output);
    const QString ffmpeg = Ffmpeg::resolve();
    QProcess decoder;
    QProcess encoder;
    decoder.setStandardOutputProcess(&encoder);
    decoder.setStandardErrorFile(QProcess::nullDevice());
    encoder.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    encoder.start(ffmpeg, {"-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", "1920x1080", "-r", "30", "-i", "-", "-i",
                           "file:" + video, "-map", "0:v", "-map", "1:a:0", "-c:v", "libx264", "-preset", "veryfast",
                           "-b:v", "6000k", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "file:" + output});
    decoder.start(ffmpeg, {"-i", "file:" + video, "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    decoder.waitForFinished(-1);
    encoder.waitForFinished(-1);
    return timer.elapsed() / 1000.0;
}

// One ffmpeg, as a user would type it: the movie scaled into the padded canvas of the
// project's look over its wallpaper photo, encoded as the export encodes. The photo is the
// project's own; without one (no asset on disk) a flat colour stands in.
double singleFfmpeg(const QString& video, const QString& output) {
    QFile::remove(output);
    const RecordingMetadata metadata = runTask(RecordingMetadata::loadForVideo(video));
    const EditorProjectState project = runTask(EditorProjectStore(video).load(metadata.duration().value_or(Duration(0))));
    const QSizeF source(metadata.widthPx(), metadata.heightPx());
    const ResolvedCanvas canvas =
        OutputCanvasResolver::resolve(project.outputAspect(), project.windowFrame().padding(), source);
    const QSize size = dimensionsFor(ExportResolution::r1080p, canvas.canvasSize());
    const double scale = std::min(size.width() / canvas.canvasSize().width(), size.height() / canvas.canvasSize().height());
    const auto even = [](double v) { return 2 * int(std::lround(v / 2)); };
    const QRectF rect = canvas.videoRect();
    const QString movie = QStringLiteral("[1:v]scale=%1:%2[fg]").arg(even(rect.width() * scale)).arg(even(rect.height() * scale));
    const QString place = QStringLiteral("overlay=%1:%2:shortest=1,format=yuv420p[v]")
                              .arg(std::lround(rect.x() * scale))
                              .arg(std::lround(rect.y() * scale));
    QStringList background;
    QString backgroundGraph;
    const std::optional<std::string> photo = WallpaperPainter::photoAssetFor(project.windowFrame());
    const QString photoPath = photo ? AssetBundle::standard().pathOf(*photo) : QString();
    if (!photoPath.isEmpty() && QFileInfo(photoPath).isFile()) {
        background = {"-loop", "1", "-framerate", "30", "-i", "file:" + photoPath};
        backgroundGraph = QStringLiteral("[0:v]scale=%1:%2:force_original_aspect_ratio=increase,crop=%1:%2[bg]")
                              .arg(size.width())
                              .arg(size.height());
    } else {
        std::printf("  (no wallpaper photo on disk: a colour source stands in)\n");
        background = {"-f", "lavfi", "-i", QStringLiteral("color=c=0x3a4a6b:s=%1x%2:r=30").arg(size.width()).arg(size.height())};
        backgroundGraph = QStringLiteral("[0:v]null[bg]");
    }
    const QStringList args = QStringList{"-y", "-loglevel", "error"} + background +
                             QStringList{"-i", "file:" + video, "-filter_complex",
                                         backgroundGraph + ";" + movie + ";[bg][fg]" + place, "-map", "[v]", "-map",
                                         "1:a:0", "-c:v", "libx264", "-preset", "veryfast", "-b:v", "6000k", "-r", "30",
                                         "-c:a", "aac", "-b:a", "192k", "file:" + output};
    std::printf("  single ffmpeg: ffmpeg %s\n", qPrintable(args.join(' ')));
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    ffmpeg.start(Ffmpeg::resolve(), args);
    ffmpeg.waitForFinished(-1);
    const double seconds = timer.elapsed() / 1000.0;
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        std::printf("  single ffmpeg failed (exit %d)\n", ffmpeg.exitCode());
    }
    return seconds;
}

QString loadAverage() {
    QFile file("/proc/loadavg");
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(' ', 0, 2);
}

int usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
}

void printStages(const Result& r) {
    const double n = std::max<qint64>(1, r.stages.framesWritten);
    std::printf("  stage ms/frame: decoder process %.2f  compose (UI thread) %.2f  convert (own thread) %.2f  "
                "encoder process %.2f  (%lld frames)\n",
                r.stages.decodeMs / n, r.stages.composeMs / n, r.stages.convertMs / n, r.stages.encodeMs / n,
                static_cast<long long>(r.stages.framesWritten));
    std::printf("  compose stage waiting ms/frame: for decoded frames %.2f  for encoder room %.2f\n",
                r.stages.composeWaitDecodedMs / n, r.stages.composeWaitComposedMs / n);
}

void runHd(const QString& out, const QString& pipes) {
    const QString hd = fixture("hd60", {"--scenario", "bench", "--seconds", "60", "--size", "1920x1080", "--fps", "30"});
    std::printf("CPUs usable: %d  load average before: %s\n", usableCpus(), qPrintable(loadAverage()));
    const double ref = reference(hd, out + "/reference.mp4");
    std::printf("reference (ffmpeg bgra pipe ffmpeg): %.2f s\n", ref);
    const double single = singleFfmpeg(hd, out + "/single.mp4");
    std::printf("reference (one ffmpeg: scale + overlay on the wallpaper): %.2f s\n", single);
    for (const FfmpegPixelFormat pipe : {FfmpegPixelFormat::yuv420p, FfmpegPixelFormat::bgra}) {
        const QString name = QString::fromLatin1(ffmpegPixelFormatNames.name(pipe));
        if (pipes != "both" && pipes != name) continue;
        const Result r = exportOnce(hd, out + "/hd_" + name + ".mp4", ExportResolution::r1080p, pipe);
        std::printf("export 1080p, %s pipe: %.2f s  ratio to the two-process reference %.2fx (goal <= 1.0), to the "
                    "single ffmpeg %.2fx  peak RSS %ld MB  load average after: %s\n",
                    qPrintable(name), r.wallSeconds, r.wallSeconds / ref, r.wallSeconds / single, r.peakRssMb,
                    qPrintable(loadAverage()));
        std::printf("  %s\n", qPrintable(r.summary.format().replace('\n', "\n  ")));
        printStages(r);
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool skip4k = args.contains("--skip-4k");
    const bool only4k = args.contains("--only-4k");
    const QString pipes = args.indexOf("--pipe") >= 0 ? args.value(args.indexOf("--pipe") + 1) : QString("both");
    const QString out = benchBuildDir() + "/bench-fixtures/out";
    QDir().mkpath(out);

    if (!only4k) {
        runHd(out, pipes);
    }
    if (!skip4k) {
        const QString uhd = fixture("uhd20", {"--scenario", "bench", "--seconds", "20", "--size", "3840x2160", "--fps", "30"});
        const Result r = exportOnce(uhd, out + "/uhd.mp4", ExportResolution::r4k, FfmpegPixelFormat::yuv420p);
        std::printf("export 4K: %.2f s  peak RSS %ld MB (goal < 600 MB)\n", r.wallSeconds, r.peakRssMb);
        std::printf("  %s\n", qPrintable(r.summary.format().replace('\n', "\n  ")));
        printStages(r);
    }
    return 0;
}
