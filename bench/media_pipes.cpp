// Frame pipes to and from ffmpeg against ffmpeg with plain cat at the other end, 300 frames
// of a 1080p30 clip, in one program:
//   decoder: FfmpegDecoder feeding a consumer that drops frames  vs  ffmpeg ... | cat > /dev/null
//   encoder: FfmpegEncoder fed 300 ready frames                  vs  cat frames.raw | ffmpeg ...
// Goal: each wall-time ratio <= 1.0. Also reports frames per second and peak RSS (this
// process; the children separately). The pipe size is the second argument (64 KiB or 1 MiB).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <vector>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/ffmpeg_decoder.h"
#include "quorvane_engine/export/ffmpeg_encoder.h"
#include "quorvane_engine/export/ffmpeg_resolver.h"
#include "quorvane_engine/export/unique_fd.h"

using namespace quorvane;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 300;
constexpr int kDistinctFrames = 8;

struct Fixture {
    QTemporaryDir dir;
    QString clip;
    QString raw;
    std::vector<QByteArray> frames;
};
Fixture* fixture = nullptr;

// Runs a task on this thread's event loop; failures end the benchmark program.
template <typename T>
T runToEnd(QCoro::Task<T>&& task) {
    try {
        return QCoro::waitFor(std::move(task));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        std::exit(1);
    }
}

void runBlocking(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    process.waitForFinished(-1);
    if (process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        std::exit(1);
    }
}

QCoro::Task<int> drain(FrameStream& stream) {
    int count = 0;
    while (co_await stream.next()) {
        ++count;
    }
    co_return count;
}

QCoro::Task<void> feed(FfmpegEncoder& encoder, const std::vector<QByteArray>& frames) {
    co_await encoder.start();
    for (int i = 0; i < kFrames; ++i) {
        co_await encoder.writeFrame(frames[i % frames.size()]);
    }
    co_await encoder.finish();
}

void reportRss(benchmark::State& state) {
    rusage self {};
    rusage children {};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    state.counters["peakRssMiB"] = double(self.ru_maxrss) / 1024.0;
    state.counters["childPeakRssMiB"] = double(children.ru_maxrss) / 1024.0;
}

// Two processes joined by a pipe, as the shell's `a | b > /dev/null` would be.
void runPipeline(const QString& first, const QStringList& firstArgs, const QString& second,
                 const QStringList& secondArgs) {
    QProcess a;
    QProcess b;
    a.setStandardOutputProcess(&b);
    b.setStandardOutputFile(QProcess::nullDevice());
    b.start(second, secondArgs);
    a.start(first, firstArgs);
    a.waitForFinished(-1);
    b.waitForFinished(-1);
}

void BM_Decoder(benchmark::State& state) {
    for (auto _ : state) {
        FfmpegDecoder decoder(fixture->clip, kWidth, kHeight, 30, kWidth, kHeight, Duration(0));
        decoder.setPipeBytes(static_cast<int>(state.range(0)));
        auto stream = decoder.frames();
        const int frames = runToEnd(drain(*stream));
        if (frames != kFrames) {
            state.SkipWithError("wrong frame count");
        }
    }
    state.counters["fps"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
    reportRss(state);
}

void BM_FfmpegIntoCat(benchmark::State& state) {
    const FfmpegDecoder decoder(fixture->clip, kWidth, kHeight, 30, kWidth, kHeight, Duration(0));
    const QStringList args = decoder.buildArgs();
    for (auto _ : state) {
        runPipeline(Ffmpeg::resolve(), args, "cat", {});
    }
    state.counters["fps"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
    reportRss(state);
}

FfmpegEncoder::Options encoderOptions() {
    return {.outputPath = QDir(fixture->dir.path()).filePath("out.mp4"),
            .outputWidth = kWidth,
            .outputHeight = kHeight,
            .outputFps = 30,
            .videoBitrateKbps = 8000,
            .inputWidth = kWidth,
            .inputHeight = kHeight,
            .inputFps = 30,
            .pixelFormat = FfmpegPixelFormat::bgra};
}

void BM_Encoder(benchmark::State& state) {
    for (auto _ : state) {
        FfmpegEncoder encoder(encoderOptions());
        encoder.setPipeBytes(static_cast<int>(state.range(0)));
        runToEnd(feed(encoder, fixture->frames));
    }
    state.counters["fps"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
    reportRss(state);
}

void BM_CatIntoFfmpeg(benchmark::State& state) {
    const QStringList args = FfmpegEncoder(encoderOptions()).buildArgs("libx264");
    for (auto _ : state) {
        runPipeline("cat", {fixture->raw}, Ffmpeg::resolve(), args);
    }
    state.counters["fps"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
    reportRss(state);
}

// Each reference runs between the two pipe sizes, so that neither side always runs first.
BENCHMARK(BM_Decoder)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegIntoCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Decoder)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Encoder)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CatIntoFfmpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Encoder)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Fixture data;
    fixture = &data;
    const QString ffmpeg = Ffmpeg::resolve();
    data.clip = QDir(data.dir.path()).filePath("clip.mp4");
    runBlocking(ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc2=size=1920x1080:rate=30", "-frames:v", QString::number(kFrames), "-c:v", "libx264",
                         "-preset", "ultrafast", "-pix_fmt", "yuv420p", data.clip});
    // A few distinct ready frames, cycled; the same 300 frames written out for cat.
    {
        FfmpegDecoder decoder(data.clip, kWidth, kHeight, 30, kWidth, kHeight, Duration(0), millis(300));
        auto stream = decoder.frames();
        while (auto frame = runToEnd(stream->next())) {
            if (data.frames.size() < kDistinctFrames) {
                data.frames.push_back(*frame);
            }
        }
    }
    data.raw = QDir(data.dir.path()).filePath("frames.raw");
    QFile raw(data.raw);
    raw.open(QIODevice::WriteOnly);
    for (int i = 0; i < kFrames; ++i) {
        raw.write(data.frames[i % data.frames.size()]);
    }
    raw.close();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
