// One recents thumbnail made without its cache, against plain ffmpeg writing one PNG frame of
// the same file at the same time, run by hand:
//   build/bench/bench_thumbnail
// Fixture (made once by tools/recording_generator under build/bench-fixtures/thumb10): a 10 s
// 1920x1080 30 fps recording with the default look (no project file). Each side runs ten
// times in the same process; the medians are compared. Goal: at most 1.2x.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <vector>

#include "bench/bench_fixtures.h"
#include "quorvane_engine/export/ffmpeg_resolver.h"
#include "quorvane_engine/models/recording_history_entry.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/utils/run_task.h"
#include "vantlo/ui/recents/recording_thumbnail_service.h"

using namespace quorvane;

namespace {

QString fixture() {
    return generatedRecording("thumb10", {"--scenario", "bench", "--seconds", "10", "--size", "1920x1080", "--fps", "30"},
                              /*withProject=*/false);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString video = fixture();
    const QString out = benchBuildDir() + "/bench-fixtures/out";
    QDir().mkpath(out);
    const RecordingMetadata metadata = runTask(RecordingMetadata::loadForVideo(video));
    const Duration length = metadata.duration().value_or(Duration(std::chrono::seconds(10)));
    const Duration t = vantlo::thumbTimestamp(length);
    const QString seconds = QString::number(t.count() / 1e6, 'f', 3);
    const RecordingHistoryEntry entry(video.toStdString(), Timestamp(std::chrono::milliseconds(0)), 1920, 1080, 30);
    constexpr int runs = 10;

    std::vector<double> plain;
    for (int i = 0; i < runs; ++i) {
        QProcess ffmpeg;
        QElapsedTimer timer;
        timer.start();
        ffmpeg.start(Ffmpeg::resolve(), {"-loglevel", "error", "-y", "-ss", seconds, "-i", "file:" + video,
                                         "-frames:v", "1", "file:" + out + "/plain_thumb.png"});
        ffmpeg.waitForFinished(-1);
        plain.push_back(timer.elapsed());
        if (ffmpeg.exitCode() != 0) std::cerr << ffmpeg.readAllStandardError().toStdString();
    }

    std::vector<double> ours;
    for (int i = 0; i < runs; ++i) {
        QFile::remove(vantlo::RecordingThumbnailService::thumbnailPath(video));
        vantlo::RecordingThumbnailService service;
        QElapsedTimer timer;
        timer.start();
        const vantlo::RecordingThumbnail thumb = runTask(service.thumbFor(entry));
        ours.push_back(timer.elapsed());
        if (!QFileInfo::exists(thumb.file())) std::cerr << "no thumbnail written\n";
    }

    const double a = median(ours);
    const double b = median(plain);
    std::printf("thumbFor, no cache, 10 s 1080p30 default look at t=%s s: median %.0f ms of %d\n", qPrintable(seconds), a,
                runs);
    std::printf("ffmpeg -ss %s -i v -frames:v 1 out.png: median %.0f ms of %d\n", qPrintable(seconds), b, runs);
    std::printf("ratio %.2fx (goal <= 1.2)\n", a / std::max(1.0, b));
    return 0;
}
