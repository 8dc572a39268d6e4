// The GIF export against plain two-pass ffmpeg, run by hand:
//   build/bench/bench_export_gif [--runs N] [--all] [--older] [--export-only]
// (taskset -c 0,1 build/bench/bench_export_gif for the two-core figure).
// Fixture (made once by tools/recording_generator under build/bench-fixtures/gif10): a 10 s
// 1920x1080 30 fps screen-like recording with the default look, exported with the default
// settings switched to GIF (1080p, web, 30 fps).
// Reference in the same run: plain ffmpeg on the same recording at the GIF's size and rate,
// palettegen then paletteuse (no compositing). Goal: the export's wall time at most 1.0x the
// reference's. Each run times the reference and the export one after the other; the figure is
// the median of the runs' ratios. --all also times the utvideo cache, the palette of every frame
// and pass 2 in one part, --older the other pass 1 layouts and codecs, each against the same
// run's reference. --export-only times one export alone (for a profiler).
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>

#include "bench/bench_fixtures.h"
#include "quorvane_engine/export/ffmpeg_resolver.h"
#include "quorvane_engine/export/gif_export_pipeline.h"
#include "quorvane_engine/models/device_frame_catalog.h"
#include "quorvane_engine/services/standard_device_frame_catalog.h"
#include "quorvane_engine/state/editor_project_store.h"
#include "quorvane_engine/utils/run_task.h"

using namespace quorvane;

namespace {

QString fixture() {
    return generatedRecording("gif10", {"--scenario", "bench", "--seconds", "10", "--size", "1920x1080", "--fps", "30"});
}

double runFfmpeg(const QStringList& args) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(Ffmpeg::resolve(), QStringList{"-loglevel", "error", "-y"} + args);
    process.waitForFinished(-1);
    if (process.exitCode() != 0) {
        std::cerr << process.readAllStandardError().toStdString();
    }
    return timer.elapsed() / 1000.0;
}

QSize gifSize(const QString& gif) {
    QProcess probe;
    probe.start(FfmpegResolver::probePathFor(Ffmpeg::resolve()),
                {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", gif});
    probe.waitForFinished(-1);
    const QList<QByteArray> parts = probe.readAllStandardOutput().trimmed().split(',');
    return parts.size() == 2 ? QSize(parts[0].toInt(), parts[1].toInt()) : QSize();
}

// Processor seconds spent so far by this process and by its children that were waited for:
// under a busy machine's load a steadier measure of the work than the wall time.
double cpuSeconds() {
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    rusage self {}, children {};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Variant {
    const char* name;
    GifPass1Layout layout;
    std::optional<GifCacheCodec> codec;  // none: the pipeline's choice
    int cores;  // 0: all this process may use
    int paletteStep = 0;  // 0: the pipeline's choice
    bool halfSizePalette = true;
};

const char* codecName(GifCacheCodec codec) {
    switch (codec) {
        case GifCacheCodec::raw: return "raw";
        case GifCacheCodec::utvideo: return "utvideo";
        case GifCacheCodec::ffvhuff: return "ffvhuff";
        case GifCacheCodec::ffv1: return "ffv1";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int runs = 3;
    bool all = false;
    bool exportOnly = false;
    bool older = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == "--runs" && i + 1 < argc) runs = std::max(1, atoi(argv[++i]));
        if (arg == "--all") all = true;
        if (arg == "--export-only") exportOnly = true;
        if (arg == "--older") older = true;
    }
    const QString out = benchBuildDir() + "/bench-fixtures/out";
    QDir().mkpath(out);
    const QString video = fixture();
    const RecordingMetadata metadata = runTask(RecordingMetadata::loadForVideo(video));
    const CursorRecording cursor = runTask(CursorRecording::loadFromFile(CursorRecording::sidecarPathFor(video)));
    const EditorProjectState project = runTask(EditorProjectStore(video).load(metadata.duration().value_or(Duration(0))));
    const auto catalog = runTask(loadDeviceFrameCatalog());
    const ExportSettings settings = ExportSettings().copyWith({.format = ExportFormat::gif});
    const int fps = settings.frameRate();

    std::vector<Variant> variants{{"default (chained pass 1, cache and palette frames by length, palette of "
                                   "half-size frames, pass 2 in parts)",
                                   GifPass1Layout::chained, std::nullopt, 0}};
    if (all) {
        variants.push_back({"utvideo cache, palette of every whole frame", GifPass1Layout::chained,
                            GifCacheCodec::utvideo, 0, 1, false});
        variants.push_back({"palette of whole frames", GifPass1Layout::chained, std::nullopt, 0, 0, false});
        variants.push_back({"utvideo cache", GifPass1Layout::chained, GifCacheCodec::utvideo, 0});
        variants.push_back({"palette of every 5th frame", GifPass1Layout::chained, std::nullopt, 0, 5});
        variants.push_back({"pass 2 in one part", GifPass1Layout::chained, std::nullopt, 1});
    }
    if (older) {
        variants.push_back({"pass 1 split in two processes fed the same frames", GifPass1Layout::split,
                            GifCacheCodec::ffvhuff, 0});
        variants.push_back({"pass 1 in one process", GifPass1Layout::single, GifCacheCodec::ffvhuff, 0});
        variants.push_back({"cache ffvhuff", GifPass1Layout::chained, GifCacheCodec::ffvhuff, 0});
        variants.push_back({"cache ffv1", GifPass1Layout::chained, GifCacheCodec::ffv1, 0});
    }

    const auto exportOnce = [&](const Variant& v, const QString& output, ExportPerfSummary* summary,
                                GifExportPipeline::PassTimes* times) {
        QFile::remove(output);
        GifExportPipeline pipeline(video, output, metadata, cursor, project, settings, catalog, nullptr);
        pipeline.setPass1Layout(v.layout);
        if (v.codec) pipeline.setCacheCodec(*v.codec);
        pipeline.setCores(v.cores);
        pipeline.setPaletteStep(v.paletteStep);
        pipeline.setHalfSizePalette(v.halfSizePalette);
        QElapsedTimer timer;
        timer.start();
        *summary = runTask(pipeline.run(CancelToken()));
        *times = pipeline.lastPassTimes();
        return timer.elapsed() / 1000.0;
    };

    // A first export gives the GIF's size for the reference (and warms the caches).
    ExportPerfSummary summary;
    GifExportPipeline::PassTimes times;
    const double warmWall = exportOnce(variants[0], out + "/export_warm.gif", &summary, &times);
    if (exportOnly) {
        // For profiling: one export, no reference.
        std::printf("export %.2f s (%s cache, palette of every %d. frame; pass 1 %.2f s, pass 2 %.2f s, compose "
                    "%.2f ms/frame, %lld bytes)\n",
                    warmWall, codecName(times.codec), times.paletteStep, times.pass1Ms / 1000.0, times.pass2Ms / 1000.0, summary.compositeMsPerFrame,
                    static_cast<long long>(summary.outputBytes));
        return 0;
    }
    const QSize size = gifSize(out + "/export_warm.gif");
    std::printf("cores usable: %d; GIF %dx%d at %d fps, %.2f s of clip\n", QThread::idealThreadCount(), size.width(),
                size.height(), fps, summary.inputDuration);
    const QString fit = QStringLiteral("fps=%1,scale=%2:%3").arg(fps).arg(size.width()).arg(size.height());

    std::map<std::size_t, std::vector<double>> ratios;
    std::map<std::size_t, std::vector<double>> cpuRatios;
    for (int run = 0; run < runs; ++run) {
        for (std::size_t i = 0; i < variants.size(); ++i) {
            const QString palette = out + "/plain_palette.png";
            const double cpuBefore = cpuSeconds();
            const double plain1 = runFfmpeg({"-i", "file:" + video, "-vf",
                                             fit + ",palettegen=max_colors=128:stats_mode=full", "-frames:v", "1",
                                             "file:" + palette});
            const double plain2 = runFfmpeg({"-i", "file:" + video, "-i", "file:" + palette, "-filter_complex",
                                             "[0:v]" + fit + "[x];[x][1:v]paletteuse=dither=bayer:bayer_scale=3",
                                             "-loop", "0", "file:" + out + "/plain.gif"});
            const double plain = plain1 + plain2;
            const double cpuPlain = cpuSeconds() - cpuBefore;
            const QString output = out + QStringLiteral("/export_%1.gif").arg(i);
            const double cpuStart = cpuSeconds();
            const double wall = exportOnce(variants[i], output, &summary, &times);
            const double cpuExport = cpuSeconds() - cpuStart;
            ratios[i].push_back(wall / plain);
            cpuRatios[i].push_back(cpuExport / cpuPlain);
            std::printf("run %d, %s: export %.2f s (%s cache, palette of every %d. frame; pass 1 %.2f s, pass 2 %.2f s, "
                        "%lld bytes) / plain two-pass %.2f s (palettegen %.2f s, paletteuse %.2f s, %lld bytes) = %.2fx; "
                        "processor time %.1f s / %.1f s = %.2fx\n",
                        run + 1, variants[i].name, wall, codecName(times.codec), times.paletteStep,
                        times.pass1Ms / 1000.0, times.pass2Ms / 1000.0,
                        static_cast<long long>(summary.outputBytes), plain, plain1, plain2,
                        static_cast<long long>(QFileInfo(out + "/plain.gif").size()), wall / plain, cpuExport,
                        cpuPlain, cpuExport / cpuPlain);
            std::fflush(stdout);
        }
    }
    for (std::size_t i = 0; i < variants.size(); ++i) {
        std::printf("median over %d runs, %s: %.2fx plain two-pass ffmpeg (goal <= 1.0); processor time %.2fx\n",
                    runs, variants[i].name, median(ratios[i]), median(cpuRatios[i]));
    }
    return 0;
}
