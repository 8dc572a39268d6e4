#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include "capture_harness.h"
#include "host/capture/x11_connection.h"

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

// The display goes while recording and while paused: an error event, and the movie kept.
TEST(CaptureFaultsTest, LostDisplayEndsInAnErrorAndAReadableMovie) {
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "while paused" : "while recording");
        QTemporaryDir dir;
        auto xvfb = std::make_unique<Xvfb>();
        ASSERT_TRUE(xvfb->ok());
        Harness h(xvfb->display());
        const QString movie = dir.filePath(QStringLiteral("display.mp4"));
        h.start(settings(RecordingSource::screen), movie);
        ASSERT_TRUE(encodedBeyond(h, 600'000));
        if (paused) {
            runTask(h.platform->pauseRecording());
        }
        xvfb->kill();
        ASSERT_TRUE(waitUntil([&] { return !h.errors.empty(); }));
        EXPECT_TRUE(QString::fromStdString(h.errors.front()).startsWith(QStringLiteral("Recording stopped")))
            << h.errors.front();
        const auto result = h.stop();
        EXPECT_EQ(result.outputPath(), movie.toStdString());
        expectReadable(movie);
        EXPECT_EQ(h.errors.size(), 1u);
    }
}

// An X server resets when its last client leaves, and hangs up on a connection accepted
// as the reset begins (about one in ten opened right after a close). Ours are tried
// again, so opening right after closing always gets through. A display with no server
// behind it is no connection.
TEST(CaptureFaultsTest, ConnectionsTheServerDropsAreTriedAgain) {
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok());
    int opened = 0;
    for (int i = 0; i < 20; ++i) {
        opened += host::X11Connection::open(xvfb.display()) != nullptr ? 1 : 0;
    }
    EXPECT_EQ(opened, 20);
    EXPECT_EQ(host::X11Connection::open(QStringLiteral(":65000")), nullptr);
}

namespace {

// A stand-in for ffmpeg: a shell script in dir.
QString fakeFfmpeg(const QTemporaryDir& dir, const QString& name, const QString& body) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

int runsOf(const QString& fake) {
    QFile count(fake + QStringLiteral(".count"));
    return count.open(QIODevice::ReadOnly) ? count.readAll().trimmed().toInt() : 0;
}

// Counts its runs beside itself, then fails the first ones as x11grab does when the
// server drops its connection, and runs the real ffmpeg after.
QString droppingFfmpeg(const QTemporaryDir& dir, int drops) {
    return fakeFfmpeg(dir, QStringLiteral("dropping%1").arg(drops),
                      QStringLiteral("n=$(cat \"$0.count\" 2>/dev/null || echo 0)\n"
                                     "echo $((n + 1)) > \"$0.count\"\n"
                                     "if [ \"$n\" -lt %1 ]; then\n"
                                     "  echo \"[x11grab @ 0x1] Cannot open display :1, error 1.\" >&2\n"
                                     "  exit 1\n"
                                     "fi\n"
                                     "exec ffmpeg \"$@\"")
                          .arg(drops));
}

}  // namespace

// ffmpeg ending before its first frame, or no frame while it does nothing: the start fails
// with ffmpeg's last words, or the stall's cause in the user's words, leaves no empty file and
// the plug-in ready for the next start.
TEST(CaptureFaultsTest, AStartWithoutAFrameFailsWithFfmpegsLastLines) {
    QTemporaryDir dir;
    const std::vector<std::tuple<QString, QString, std::vector<std::string>>> cases = {
        {QStringLiteral("exits"), QStringLiteral("echo \"Unknown input format: 'lavfi'\" >&2\nexit 1"),
         {"Unknown input format: 'lavfi'"}},
        // Stops at "q" like ffmpeg, having opened its input and never a frame.
        {QStringLiteral("silent"),
         QStringLiteral("echo \"Input #0, lavfi, from 'testsrc2':\" >&2\necho \"  Duration: N/A\" >&2\n"
                        "head -c 1 >/dev/null"),
         {"The capture did not start: no picture came within"}},
    };
    for (const auto& [name, body, lines] : cases) {
        SCOPED_TRACE(name.toStdString());
        host::CapturePlugin::Options options;
        options.ffmpeg = fakeFfmpeg(dir, name, body);
        options.startTimeoutMs = 1000;  // room for the stand-in to print its lines on a busy machine
        Harness h(QStringLiteral(":65000"), options);  // no server: the synthetic source
        const QString movie = dir.filePath(name + QStringLiteral(".mp4"));
        for (int attempt = 0; attempt < 2; ++attempt) {
            const std::string failure = errorCode([&] { h.start(settings(RecordingSource::screen), movie); });
            EXPECT_EQ(failure.substr(0, 14), "CAPTURE_FAILED") << failure;
            for (const auto& line : lines) {
                EXPECT_NE(failure.find(line), std::string::npos) << failure;
            }
        }
        EXPECT_FALSE(QFile::exists(movie));
        EXPECT_EQ(errorCode([&] { h.stop(); }).substr(0, 13), "NOT_RECORDING");
    }
}

// On a loaded computer the programs take long to start: a grabber that works (uses the
// processor) for well over the start timeout before its first picture is waited for, and
// the capture starts.
TEST(CaptureFaultsTest, AStartThatWorksLongerThanTheTimeoutIsWaitedFor) {
    QTemporaryDir dir;
    host::CapturePlugin::Options options;
    // Busy for two and a half timeouts, then the real ffmpeg.
    options.ffmpeg = fakeFfmpeg(dir, QStringLiteral("slow"),
                                QStringLiteral("exec bash -c 'end=$(( ${EPOCHREALTIME/./} + 2500000 ))\n"
                                               "while (( ${EPOCHREALTIME/./} < end )); do :; done\n"
                                               "exec ffmpeg \"$@\"' ffmpeg \"$@\""));
    options.startTimeoutMs = 1000;
    Harness h(QStringLiteral(":65000"), options);  // no server: the synthetic source
    const QString movie = dir.filePath(QStringLiteral("slow.mp4"));
    h.start(settings(RecordingSource::screen), movie);
    ASSERT_TRUE(encodedBeyond(h, 100'000));
    h.stop();
    expectReadable(movie);
}

// x11grab's connection dropped at a start is tried again, up to three runs in all.
TEST(CaptureFaultsTest, AScreenConnectionDroppedAtTheStartIsTriedAgain) {
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok());
    QTemporaryDir dir;
    {
        host::CapturePlugin::Options options;
        options.ffmpeg = droppingFfmpeg(dir, 1);
        Harness h(xvfb.display(), options);
        const QString movie = dir.filePath(QStringLiteral("retried.mp4"));
        h.start(settings(RecordingSource::screen), movie);
        ASSERT_TRUE(encodedBeyond(h, 100'000));
        h.stop();
        EXPECT_EQ(runsOf(options.ffmpeg), 2);
        expectReadable(movie);
    }
    {
        host::CapturePlugin::Options options;
        options.ffmpeg = droppingFfmpeg(dir, 99);
        Harness h(xvfb.display(), options);
        const std::string failure = errorCode(
            [&] { h.start(settings(RecordingSource::screen), dir.filePath(QStringLiteral("refused.mp4"))); });
        EXPECT_EQ(failure.substr(0, 14), "CAPTURE_FAILED") << failure;
        EXPECT_NE(failure.find("Cannot open display"), std::string::npos) << failure;
        EXPECT_EQ(runsOf(options.ffmpeg), 3);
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
    ASSERT_TRUE(scene.ok());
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
