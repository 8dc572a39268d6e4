/*
 * Exercises the sources the editor draws from: waveform peaks cached in a sidecar file, still
 * frames cut by ffmpeg, device frames, and the WatchedFamily cache that shares one computation
 * among watchers of a key. Most tests pass in a fake coroutine that counts its runs or fails on
 * demand, so caching and error handling show up as plain numbers. One test makes a real clip and
 * runs ffmpeg on it. Failures are expected to end as an empty result, not as an exception reaching
 * the caller.
 */
#include "vantlo/ui/screens/editor/editor_data_providers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "quorvane_engine/export/ffmpeg_resolver.h"
#include "test_support/test_support.h"

namespace vantlo::editor {
namespace {

using quorvane::testing::runTask;
using quorvane::WaveformPeaks;
using us = std::chrono::microseconds;

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // A failed ASSERT in a helper returns from the helper alone; the calling test goes on, marked
    // as failed.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Three peaks at 100 per second span 30 ms, which is the 30'000 µs given as the duration. The
// fresh extraction below fits the same way: two peaks, 20'000 µs.
WaveformPeaks somePeaks() { return WaveformPeaks(100, {0.1, 0.5, 0.25}, us(30'000)); }

TEST(WaveformSidecar, UnsupportedVersionIsReplacedByAFreshExtraction) {
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("rec.mp4"));
    auto stale = somePeaks().toJson();
    // Only the version is altered, so the rest of the file stays well formed and the version alone
    // must cause the refusal.
    stale["version"] = 2;
    writeFile(movie + QStringLiteral(".waveform.json"), QByteArray::fromStdString(stale.dump()));
    int extractions = 0;
    auto extract = [&extractions](QString) -> QCoro::Task<std::optional<WaveformPeaks>> {
        ++extractions;
        co_return WaveformPeaks(100, {0.9, 0.8}, us(20'000));
    };
    EXPECT_EQ(runTask(loadWaveformSidecar(movie)), std::nullopt);
    const auto peaks = runTask(EditorDataProviders::computeWaveform(movie, extract));
    ASSERT_TRUE(peaks);
    EXPECT_EQ(peaks->peaks(), (std::vector<double>{0.9, 0.8}));
    EXPECT_EQ(extractions, 1);
    // The sidecar now holds the new peaks, and a second computation reads it.
    const auto stored = runTask(loadWaveformSidecar(movie));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->peaks().size(), 2u);
    // With 8 bits a step is about 1/255, or 0.004, so 0.9 comes back slightly off and an exact
    // comparison would fail.
    EXPECT_NEAR(stored->peaks()[0], 0.9, 0.01);  // stored in 8 bits
    runTask(EditorDataProviders::computeWaveform(movie, extract));
    EXPECT_EQ(extractions, 1);
}

TEST(WaveformSidecar, NoAudioAndBadFilesGiveNoneAndWriteNothing) {
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("silent.mp4"));
    auto none = [](QString) -> QCoro::Task<std::optional<WaveformPeaks>> { co_return std::nullopt; };
    EXPECT_EQ(runTask(EditorDataProviders::computeWaveform(movie, none)), std::nullopt);
    EXPECT_FALSE(QFile::exists(movie + QStringLiteral(".waveform.json")));
    // Three ways to be unusable: not JSON at all, JSON that is not an object, and an object with a
    // version but no peaks.
    for (const QByteArray& bad : {QByteArray("not json"), QByteArray("[1,2]"), QByteArray("{\"version\":1}")}) {
        writeFile(movie + QStringLiteral(".waveform.json"), bad);
        EXPECT_EQ(runTask(loadWaveformSidecar(movie)), std::nullopt) << bad.constData();
    }
    auto failing = [](QString) -> QCoro::Task<std::optional<WaveformPeaks>> {
        throw std::runtime_error("decoder died");
        // Unreachable, yet needed: a co_return makes the lambda a coroutine, so the exception is
        // delivered through the task instead of being thrown at the call.
        co_return std::nullopt;
    };
    // The last bad sidecar from the loop is still on disk here, so neither it nor the throwing
    // extractor may yield peaks.
    EXPECT_EQ(runTask(EditorDataProviders::computeWaveform(movie, failing)), std::nullopt);
}

TEST(WatchedFamily, TwoWatchersOneComputationThenDroppedWhenUnwatched) {
    int computations = 0;
    auto gate = SharedCompletion::pending();
    WatchedFamily<QString, QString, QStringHash> family([&](QString key) -> QCoro::Task<std::optional<QString>> {
        ++computations;
        // The coroutine keeps its own reference to the gate while it is suspended.
        const auto g = gate;
        co_await g->wait();
        co_return key + QStringLiteral("!");
    });
    {
        auto a = family.watch(QStringLiteral("abc"));
        auto b = family.watch(QStringLiteral("abc"));
        // The count is already 1 before anything is awaited: watch() starts the work itself, and
        // the second watcher joins the running computation.
        EXPECT_EQ(computations, 1);
        EXPECT_FALSE(a.ready());
        gate->complete();
        EXPECT_EQ(runTask(a.value()), QStringLiteral("abc!"));
        EXPECT_EQ(runTask(b.value()), QStringLiteral("abc!"));
        EXPECT_EQ(runTask(a.value()), QStringLiteral("abc!"));  // asked again: still there
        EXPECT_EQ(family.liveEntries(), 1u);
        // A new key computes again, bringing the count to 2. The gate is already complete, so this
        // one does not have to wait.
        auto other = family.watch(QStringLiteral("abcd"));
        EXPECT_EQ(computations, 2);
    }
    // All three handles went out of scope with the block, and their entries with them. Watching
    // "abc" again therefore runs a third computation.
    EXPECT_EQ(family.liveEntries(), 0u);
    auto again = family.watch(QStringLiteral("abc"));
    EXPECT_EQ(runTask(again.value()), QStringLiteral("abc!"));
    EXPECT_EQ(computations, 3);
}

TEST(StillFrames, ArgumentsAndSizeChecks) {
    const FrameKey key{QStringLiteral("/tmp/a b.mp4"), 1'234'567, 64, 36};
    const QStringList args = stillFrameArguments(key);
    // 1'234'567 µs is 1.234567 s, rounded to milliseconds as 1.235. Placed ahead of the input, -ss
    // seeks in the input file.
    EXPECT_EQ(args.mid(0, 4), (QStringList{"-loglevel", "error", "-ss", "1.235"}));
    EXPECT_EQ(args.mid(args.size() - 9),
              (QStringList{"-frames:v", "1", "-vf", "scale=64:36", "-f", "rawvideo", "-pix_fmt", "rgba", "-"}));
    // The path stays one argument despite its space, and the file: prefix makes ffmpeg take it as
    // a local file whatever characters it holds.
    EXPECT_TRUE(args.contains(QStringLiteral("file:/tmp/a b.mp4")));
    EXPECT_TRUE(FrameKeyHash()(key) != FrameKeyHash()(FrameKey{key.path, key.timeMicros, 64, 37}));

    int runs = 0;
    auto short_ = [&runs](QStringList) -> QCoro::Task<QByteArray> {
        ++runs;
        // A 64 by 36 RGBA frame needs 64 * 36 * 4 = 9216 bytes; this returns 9215, so the frame
        // must be refused.
        co_return QByteArray(64 * 36 * 4 - 1, '\x7f');
    };
    // A zero width is turned down before the runner is called, which is why runs stays at 0.
    EXPECT_EQ(runTask(EditorDataProviders::computeFrame({key.path, 0, 0, 36}, short_)), std::nullopt);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(runTask(EditorDataProviders::computeFrame(key, short_)), std::nullopt);
    auto exact = [](QStringList) -> QCoro::Task<QByteArray> {
        QByteArray bytes;
        // The explicit length 4 matters: the pixel contains zero bytes, and appending it as a C
        // string would stop after the first byte.
        for (int i = 0; i < 2 * 2; ++i) bytes.append("\xff\x00\x00\xff", 4);
        // The frame needs 16 bytes and gets 21. Surplus bytes are tolerated, unlike missing ones.
        bytes.append("extra");
        co_return bytes;
    };
    const auto image = runTask(EditorDataProviders::computeFrame({key.path, 0, 2, 2}, exact));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(2, 2));
    EXPECT_EQ(image->pixelColor(1, 1), QColor(255, 0, 0));
}

TEST(StillFrames, RealMovieFramesAndPastTheEnd) {
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("clip.mp4"));
    QProcess make;
    make.start(quorvane::Ffmpeg::resolve(),
               {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=1", "-pix_fmt",
                "yuv420p", movie});
    ASSERT_TRUE(make.waitForFinished(30'000));
    ASSERT_TRUE(QFile::exists(movie));
    EditorDataProviders providers;
    // The handle is kept in a variable while its value is awaited, because an entry is dropped
    // once nobody watches it.
    auto inside = providers.frame({movie, 500'000, 32, 18});
    const auto frame = runTask(inside.value());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), QSize(32, 18));
    // Five seconds into a one-second clip there is no picture to decode, which gives no image
    // instead of the last frame.
    auto past = providers.frame({movie, 5'000'000, 32, 18});
    EXPECT_EQ(runTask(past.value()), std::nullopt);
}

TEST(DeviceFrames, CatalogueLoadedOnce) {
    int loads = 0;
    EditorDataProviders providers({.loadCatalog = [&loads]() -> QCoro::Task<std::shared_ptr<const quorvane::DeviceFrameCatalog>> {
        ++loads;
        throw std::runtime_error("unreadable");
        co_return std::shared_ptr<const quorvane::DeviceFrameCatalog>();
    }});
    const auto a = runTask(providers.deviceFrameCatalog());
    const auto b = runTask(providers.deviceFrameCatalog());
    ASSERT_TRUE(a);
    // A failed load still gives a usable catalogue. Both calls return the same object and the
    // loader ran once, so the failure is not retried.
    EXPECT_EQ(a, b);
    EXPECT_EQ(loads, 1);
}

}  // namespace
}  // namespace vantlo::editor
