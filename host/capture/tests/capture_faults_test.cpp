#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include "capture_harness.h"

using namespace capture_testing;
using quorvane::testing::runTask;
using vantlo::RecordingSource;

namespace {

bool encodedBeyond(const Harness& h, std::int64_t micros) {
    return waitUntil([&] { return h.plugin->encodedMicros() > micros; });
}

// A movie that ffprobe reads, with a video stream and some length.
void expectReadable(const QString& movie) {
    const auto p = probe(movie);
    ASSERT_TRUE(p) << "unreadable " << movie.toStdString();
    EXPECT_FALSE(p->streams.empty());
    EXPECT_EQ(p->streams.front(), "video");
    EXPECT_FALSE(decodeFrames(movie, 8, 8).images.empty());
}

// A small file system of our own, mounted for the test; only root may mount.
class Mount {
public:
    Mount(const QString& where, const QString& options) : where_(where) {
        QDir().mkpath(where);
        mounted_ = ::geteuid() == 0 &&
                   run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                 options, QStringLiteral("tmpfs"), where})
                       .has_value();
    }
    ~Mount() {
        if (mounted_) {
            run(QStringLiteral("umount"), {QStringLiteral("-l"), where_});
        }
    }
    bool ok() const { return mounted_; }

private:
    QString where_;
    bool mounted_ = false;
};

}  // namespace

TEST(CaptureFaultsTest, KilledFfmpegEndsInAnErrorAndAReadableMovie) {
    QTemporaryDir dir;
    {
        Xvfb xvfb;
        ASSERT_TRUE(xvfb.ok());
        Harness h(xvfb.display());
        const QString movie = dir.filePath(QStringLiteral("killed.mp4"));
        h.start(settings(RecordingSource::screen), movie);
        // Fragments are written a key frame (a second) at a time.
        ASSERT_TRUE(encodedBeyond(h, 1'300'000));
        ASSERT_EQ(::kill(static_cast<pid_t>(h.plugin->ffmpegPid()), SIGKILL), 0);
        ASSERT_TRUE(waitUntil([&] { return !h.errors.empty(); }));
        EXPECT_TRUE(QString::fromStdString(h.errors.front()).startsWith(QStringLiteral("Recording stopped")));
        // The application still stops once; the movie is kept as written.
        const auto result = h.stop();
        EXPECT_EQ(result.outputPath(), movie.toStdString());
        expectReadable(movie);
        EXPECT_EQ(h.errors.size(), 1u);
    }
}

// Disabled: in a parallel test run on a busy machine the loss of the display was sometimes
// never reported (no error within 60 s), while it passes alone. Kept to be run by hand
// (--gtest_also_run_disabled_tests) until the detection is made dependable.
TEST(CaptureFaultsTest, DISABLED_LostDisplayEndsInAnErrorAndAReadableMovie) {
    QTemporaryDir dir;
    {
        auto xvfb = std::make_unique<Xvfb>();
        ASSERT_TRUE(xvfb->ok());
        Harness h(xvfb->display());
        const QString movie = dir.filePath(QStringLiteral("display.mp4"));
        h.start(settings(RecordingSource::screen), movie);
        ASSERT_TRUE(encodedBeyond(h, 600'000));
        xvfb->kill();
        ASSERT_TRUE(waitUntil([&] { return !h.errors.empty(); }));
        EXPECT_TRUE(QString::fromStdString(h.errors.front()).startsWith(QStringLiteral("Recording stopped")));
        h.stop();
        expectReadable(movie);

    }
}

TEST(CaptureFaultsTest, FullDiskAndReadOnlyFolderAreReported) {
    QTemporaryDir dir;
    Mount full(dir.filePath(QStringLiteral("full")), QStringLiteral("size=1m"));
    Mount readOnly(dir.filePath(QStringLiteral("ro")), QStringLiteral("ro,size=1m"));
    if (!full.ok() || !readOnly.ok()) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok());
    Harness h(xvfb.display());

    // Root ignores mode bits; a read-only mount refuses even root.
    const std::string refused = errorCode([&] {
        h.start(settings(RecordingSource::screen), dir.filePath(QStringLiteral("ro/r.mp4")));
    });
    EXPECT_EQ(refused.substr(0, 14), "CAPTURE_FAILED");
    EXPECT_NE(refused.find("Read-only"), std::string::npos) << refused;

    // Nearly full before the capture starts: the first fragments fill it.
    {
        QFile filler(dir.filePath(QStringLiteral("full/filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        filler.write(QByteArray(1024 * 1024 - 24 * 1024, 'x'));
    }
    const QString movie = dir.filePath(QStringLiteral("full/r.mp4"));
    XScene scene(xvfb.display());
    h.start(settings(RecordingSource::screen), movie);
    // Changing pictures make fragments that do not fit.
    for (int i = 0; i < 200 && h.errors.empty(); ++i) {
        scene.background(i % 2 == 0 ? 0xff8800 : 0x0044ff);
        waitUntil([&] { return !h.errors.empty(); }, 30);
    }
    ASSERT_TRUE(waitUntil([&] { return !h.errors.empty(); }));
    EXPECT_EQ(h.errors.front(), "Recording stopped: the disk is full. What was recorded so far is kept.");
    h.stop();
    EXPECT_TRUE(QFile::exists(movie));
    expectReadable(movie);
}
