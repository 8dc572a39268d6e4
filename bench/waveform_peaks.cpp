// Waveform extraction of a one-hour recording (48 kHz AAC, a mono and a stereo stream, so the
// two are mixed) through WaveformExtractor::extract against plain ffmpeg with the same
// arguments writing into /dev/null, alternating in one run. Goal: median ratio <= 1.2.
// The recording is made once and kept in the temporary folder (about a minute to make).
// Also reports peak RSS of this process, which must stay near the size of the peaks.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "quorvane_engine/audio/waveform_extractor.h"
#include "quorvane_engine/export/ffmpeg_probe.h"
#include "quorvane_engine/export/ffmpeg_resolver.h"
#include "quorvane_engine/utils/run_task.h"

using namespace quorvane;

namespace {

// Times the extractor and a plain ffmpeg process on the same movie, round by round, then compares
// the two medians. The stream count is probed from the movie first, because the plain run's
// arguments are built from it. The exit code is 0 when the ratio meets the goal and 1 when it is
// over or a reported step fails.
constexpr int kSeconds = 3600;
constexpr int kRounds = 3;

bool run(const QString& program, const QStringList& args, const QString& outputFile = {}) {
    QProcess process;
    // Output sent straight to a file bypasses this process's memory, whose peak is part of the
    // report.
    if (!outputFile.isEmpty()) {
        process.setStandardOutputFile(outputFile);
    }
    process.start(program, args);
    // -1 turns off QProcess's default limit of 30 seconds, which making the recording can exceed.
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return false;
    }
    return true;
}

QString recording(const QString& ffmpeg) {
    const QString path = QDir(QDir::tempPath()).filePath("quorvane-bench-waveform-1h.mp4");
    // size() is 0 for a missing file too, so one test covers both absent and empty.
    if (QFileInfo(path).size() > 0) {
        return path;
    }
    std::fprintf(stderr, "making the one-hour recording %s ...\n", qPrintable(path));
    // Encoding goes to a second name that is renamed only after success, so an interrupted run
    // leaves nothing the size check above would accept. The name still ends in .mp4 because ffmpeg
    // picks the container from it, and -y overwrites a leftover.
    const QString partial = path + ".part.mp4";
    const QString seconds = QString::number(kSeconds);
    if (!run(ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      "color=c=gray:s=64x36:r=1:d=" + seconds, "-f", "lavfi", "-i",
                      "sine=frequency=220:sample_rate=48000:duration=" + seconds + ",tremolo=f=3:d=0.8", "-f", "lavfi",
                      "-i", "sine=frequency=440:sample_rate=48000:duration=" + seconds + ",pan=stereo|c0=c0|c1=0.5*c0",
                      "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                      "aac", "-b:a", "96k", partial})) {
        std::exit(1);
    }
    QFile::rename(partial, path);
    return path;
}

// Needs at least one value. With three rounds the index is 3 / 2 = 1, the middle one; an even
// count would give the upper of the two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives this in KiB as a high-water mark that never falls, and RUSAGE_SELF leaves out
    // the ffmpeg child processes.
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString ffmpeg = Ffmpeg::resolve();
    const QString movie = recording(ffmpeg);
    const auto streams = runTask(ffmpegProbe(movie)).audioStreams().size();
    const QStringList args = buildWaveformPcmArgs(movie, int(streams));
    // Read before the first extraction, since the mark cannot be reset later.
    const long rssBefore = peakRssKb();

    std::vector<double> ours, plain;
    std::size_t peaks = 0;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const auto result = runTask(WaveformExtractor().extract(movie));
        ours.push_back(double(timer.nsecsElapsed()) / 1e9);
        if (!result) {
            std::fprintf(stderr, "extract gave no peaks\n");
            return 1;
        }
        peaks = result->peaks().size();

        timer.restart();
        if (!run(ffmpeg, args, "/dev/null")) {
            return 1;
        }
        plain.push_back(double(timer.nsecsElapsed()) / 1e9);
    }
    const double ratio = median(ours) / median(plain);
    std::printf("waveform_peaks: %d s of audio, %zu streams, %zu peaks\n", kSeconds, streams, peaks);
    std::printf("  extract      median %.2f s\n", median(ours));
    std::printf("  plain ffmpeg median %.2f s\n", median(plain));
    std::printf("  ratio %.3f (goal <= 1.2): %s\n", ratio, ratio <= 1.2 ? "ok" : "OVER");
    std::printf("  peak RSS %ld KiB (before extracting %ld KiB)\n", peakRssKb(), rssBefore);
    return ratio <= 1.2 ? 0 : 1;
}
