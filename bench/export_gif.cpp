// The GIF export against plain two-pass ffmpeg, run by hand:
//   build/bench/bench_export_gif
// Fixture (made once by tools/recording_generator under build/bench-fixtures/gif10): a 10 s
// 1920x1080 30 fps screen-like recording with the default look, exported with the default
// settings switched to GIF (1080p, web, 30 fps). Goal: wall time at most 1.0x the clip's 10 s.
// Reference in the same run: plain ffmpeg on the same recording, palettegen then paletteuse
// (no compositing), with each pass timed. The export runs twice: pass 1 split in two processes
// (the default) and in one.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>

#include <cstdio>
#include <iostream>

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

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString out = benchBuildDir() + "/bench-fixtures/out";
    QDir().mkpath(out);
    const QString video = fixture();

    // Plain two-pass ffmpeg on the recording's frames.
    const QString palette = out + "/plain_palette.png";
    const double plain1 = runFfmpeg({"-i", "file:" + video, "-vf", "palettegen=max_colors=128:stats_mode=full",
                                     "-frames:v", "1", "file:" + palette});
    const double plain2 = runFfmpeg({"-i", "file:" + video, "-i", "file:" + palette, "-filter_complex",
                                     "[0:v][1:v]paletteuse=dither=bayer:bayer_scale=3", "-loop", "0",
                                     "file:" + out + "/plain.gif"});
    std::printf("plain ffmpeg two-pass: %.2f s (palettegen %.2f s, paletteuse %.2f s)\n", plain1 + plain2, plain1,
                plain2);

    const RecordingMetadata metadata = runTask(RecordingMetadata::loadForVideo(video));
    const CursorRecording cursor = runTask(CursorRecording::loadFromFile(CursorRecording::sidecarPathFor(video)));
    const EditorProjectState project = runTask(EditorProjectStore(video).load(metadata.duration().value_or(Duration(0))));
    const auto catalog = runTask(loadDeviceFrameCatalog());
    for (const bool split : {true, false}) {
        const QString output = out + (split ? "/export_split.gif" : "/export_single.gif");
        QFile::remove(output);
        GifExportPipeline pipeline(video, output, metadata, cursor, project,
                                   ExportSettings().copyWith({.format = ExportFormat::gif}), catalog, nullptr);
        pipeline.setSplitPass1(split);
        QElapsedTimer timer;
        timer.start();
        const ExportPerfSummary summary = runTask(pipeline.run(CancelToken()));
        const double wall = timer.elapsed() / 1000.0;
        std::printf("GIF export 1080p web 30 fps, pass 1 %s: %.2f s for %.2f s of clip, %.2fx the clip (goal <= 1.0); "
                    "pass 1 (decode, compose, cache and palette) %.2f s, pass 2 (paletteuse) %.2f s; %lld bytes\n",
                    split ? "split in two processes" : "in one process", wall, summary.inputDuration,
                    wall / std::max(0.001, summary.inputDuration), pipeline.lastPassTimes().pass1Ms / 1000.0,
                    pipeline.lastPassTimes().pass2Ms / 1000.0, static_cast<long long>(summary.outputBytes));
        std::printf("  %s\n", qPrintable(summary.format().replace('\n', "\n  ")));
    }
    return 0;
}
