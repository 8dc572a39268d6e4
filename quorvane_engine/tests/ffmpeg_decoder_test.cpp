/*
 * Checks how movies are decoded into raw BGRA frames by an ffmpeg child process, and how camera
 * frames are matched to source times. The decoder tests compare argument lists, decode generated
 * clips with real ffmpeg, and use a shell script in its place for odd output and failures. Frames
 * are pulled one at a time from a FrameStream through takeAll, which runTask drives to completion,
 * so a test can pause, drop or kill a stream between pulls. The camera test needs no process: a
 * scripted stream counts its reads and can fail at a chosen index.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <deque>

#include "quorvane_engine/export/camera_frame_source.h"
#include "quorvane_engine/export/child_process.h"
#include "quorvane_engine/export/ffmpeg_decoder.h"
#include "quorvane_engine/tests/ffmpeg_test_support.h"
#include "test_support/test_support.h"

using namespace quorvane;
using quorvane::testing::makeTestClip;
using quorvane::testing::runFfmpeg;
using quorvane::testing::runTask;
using quorvane::testing::ScopedResolver;
using quorvane::testing::writeScript;

namespace {

// Stops at the limit without asking for one more frame, so a second call on the same stream
// carries on where this one left off. The stream is held by reference and must outlive the task.
// The default limit is far above any clip here and means up to the end.
QCoro::Task<std::vector<QByteArray>> takeAll(FrameStream& stream, int limit = 1 << 20) {
    std::vector<QByteArray> frames;
    while (static_cast<int>(frames.size()) < limit) {
        std::optional<QByteArray> frame = co_await stream.next();
        if (!frame) {
            break;
        }
        frames.push_back(std::move(*frame));
    }
    co_return frames;
}

// A QImage built on a foreign buffer does not own it; the copy lets the picture outlive the bytes.
QImage bgraImage(const QByteArray& bytes, int width, int height) {
    // ARGB32 is B, G, R, A in memory on this little-endian platform.
    return QImage(reinterpret_cast<const uchar*>(bytes.constData()), width, height, width * 4, QImage::Format_ARGB32)
        .copy();
}

// Mean absolute difference per colour channel, from 0 to 255, with alpha left out. Pictures of
// different size give 255, the worst value, so a wrong size fails any threshold. Rows are fetched
// one by one because QImage may pad them.
double meanDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    if (x.size() != y.size()) {
        return 255;
    }
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i) {
            sum += std::abs(int(p[i]) - int(q[i]));
        }
    }
    return sum / (double(x.width()) * x.height() * 3);
}

// Runs the event loop on each pass, as the decoder's progress depends on it, and gives up the
// processor so that ffmpeg can work. There is no time limit: the condition must be one that will
// come true.
void spinUntil(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::yieldCurrentThread();
    }
}

}  // namespace

TEST(FfmpegDecoder, ArgumentLists) {
    struct Case {
        FfmpegDecoder decoder;
        QStringList args;
    };
    // The name holds a dash, a space and a colon on purpose. Behind the file: prefix it is read as
    // a plain path, and the whitelist confines ffmpeg to files and pipes.
    const QStringList input{"-protocol_whitelist", "file,pipe", "-i", "file:/rec/-odd name:1.mp4"};
    const QStringList out{"-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "bgra", "-"};
    // Arguments appear only when needed. A start of 0 gives no -ss, and equal sizes give no scale
    // filter. A span from 1.5 s to 4 s becomes -t 2.5, a length and not an end time; an end equal
    // to the start gives no -t at all.
    Case cases[] = {
        {FfmpegDecoder("/rec/-odd name:1.mp4", 1920, 1080, 30, 1920, 1080, Duration(0)),
         QStringList{"-loglevel", "error"} + input + QStringList{"-vf", "fps=30:start_time=0"} + out},
        {FfmpegDecoder("/rec/-odd name:1.mp4", 1920, 1080, 30, 960, 540, millis(1500), seconds(4)),
         QStringList{"-loglevel", "error", "-ss", "1.500000"} + input +
             QStringList{"-t", "2.500000", "-vf", "fps=30:start_time=0,scale=960:540:flags=lanczos"} + out},
        {FfmpegDecoder("/rec/-odd name:1.mp4", 1920, 1080, 60, 1920, 1080, seconds(2), seconds(2)),
         QStringList{"-loglevel", "error", "-ss", "2.000000"} + input + QStringList{"-vf", "fps=60:start_time=0"} + out},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.decoder.buildArgs(), c.args);
    }
    // A turned movie: ffmpeg's own turning is off, the probe's turn comes before the scaling.
    const std::vector<std::pair<int, QString>> turns{
        {0, "fps=30:start_time=0,scale=360:640:flags=lanczos"},
        {90, "fps=30:start_time=0,transpose=clock,scale=360:640:flags=lanczos"},
        {180, "fps=30:start_time=0,hflip,vflip,scale=360:640:flags=lanczos"},
        {270, "fps=30:start_time=0,transpose=cclock,scale=360:640:flags=lanczos"},
    };
    // The source size given is the upright one, 720x1280, so the scaling to 360x640 is right only
    // after the turn. Setting a rotation of 0 still switches off ffmpeg's own turning, unlike the
    // decoders above, where none was set.
    for (const auto& [degrees, filters] : turns) {
        FfmpegDecoder turned("/rec/-odd name:1.mp4", 720, 1280, 30, 360, 640, Duration(0));
        turned.setRotation(degrees);
        const QStringList expected =
            QStringList{"-loglevel", "error", "-noautorotate"} + input + QStringList{"-vf", filters} + out;
        EXPECT_EQ(turned.buildArgs(), expected) << degrees;
    }
    // A relative path is made absolute, so it can never read as an option or a protocol.
    const FfmpegDecoder relative("-i.mp4", 2, 2, 30, 2, 2, Duration(0));
    EXPECT_TRUE(relative.buildArgs().contains("file:" + QFileInfo("-i.mp4").absoluteFilePath()));
}

// Frame 45 of a test pattern, decoded at full and half size, against ffmpeg's own still of
// the same frame; the pictures are kept for a reader to look at.
TEST(FfmpegDecoder, DecodesTheRightFramesInTheRightColours) {
    QTemporaryDir dir;
    const QString clip = makeTestClip(dir.path(), "clip.mp4", 320, 180, 2);
    struct Size {
        int width;
        int height;
        const char* name;
    };
    // Filled by the first pass, which is full size, and compared with the span's frames at the
    // end.
    std::vector<QByteArray> all;
    for (const Size size : {Size{320, 180, "full"}, Size{160, 90, "half"}}) {
        FfmpegDecoder decoder(clip, 320, 180, 30, size.width, size.height, Duration(0));
        auto stream = decoder.frames();
        const std::vector<QByteArray> frames = runTask(takeAll(*stream));
        if (all.empty()) {
            all = frames;
        }
        ASSERT_EQ(frames.size(), 60u);
        // BGRA takes four bytes a pixel with no padding between rows.
        EXPECT_EQ(frames[45].size(), size.width * size.height * 4);
        const QImage frame = bgraImage(frames[45], size.width, size.height);
        frame.save(quorvane::testing::outputDir() + QStringLiteral("/decoder_frame45_%1.png").arg(size.name));

        // The reference is scaled with the same lanczos filter, so that a difference points to a
        // wrong frame or colour and not to another way of scaling.
        QString filters = "fps=30";
        if (size.width != 320) {
            filters += QStringLiteral(",scale=%1:%2:flags=lanczos").arg(size.width).arg(size.height);
        }
        const QString reference = dir.filePath(QStringLiteral("ref_%1.png").arg(size.name));
        // select counts frames from 0. The backslash that reaches ffmpeg keeps the comma inside
        // eq() from ending the filter.
        runFfmpeg({"-i", clip, "-vf", filters + ",select=eq(n\\,45)", "-frames:v", "1", reference});
        EXPECT_LT(meanDifference(frame, QImage(reference)), 2.0) << size.name;

        // The first bar is red and the fifth magenta, whatever the size.
        const QColor red = frame.pixelColor(size.width / 12, size.height * 5 / 9);
        EXPECT_GT(red.red(), 200);
        EXPECT_LT(red.blue(), 60);
        EXPECT_LT(red.green(), 60);
        // Sampling by fractions hits the same spot at both sizes: x 240, y 100 at full size and x
        // 120, y 50 at half.
        const QColor magenta = frame.pixelColor(size.width * 9 / 12, size.height * 5 / 9);
        EXPECT_GT(magenta.red(), 200);
        EXPECT_GT(magenta.blue(), 200);
        EXPECT_LT(magenta.green(), 60);
        EXPECT_GT(decoder.decodeTimeMs(), -1);
        // However many frames pass through, the decoder never holds more than one.
        EXPECT_LE(decoder.peakHeldBytes(), size.width * size.height * 4);
    }

    // A span: from 0.5 s to 1.5 s is frames 15 to 44 of the whole.
    FfmpegDecoder span(clip, 320, 180, 30, 320, 180, millis(500), millis(1500));
    auto spanStream = span.frames();
    const auto part = runTask(takeAll(*spanStream));
    ASSERT_EQ(part.size(), 30u);
    // The end is exclusive: 0.5 s * 30 = 15 is the first frame and 1.5 s * 30 = 45 is the first
    // one left out. Checking both ends catches a shift that the count of 30 would miss.
    EXPECT_LT(meanDifference(bgraImage(part[0], 320, 180), bgraImage(all[15], 320, 180)), 1.0);
    EXPECT_LT(meanDifference(bgraImage(part[29], 320, 180), bgraImage(all[44], 320, 180)), 1.0);
}

TEST(FfmpegDecoder, PausedListenerHoldsFfmpegBackThroughThePipe) {
    QTemporaryDir dir;
    const QString clip = makeTestClip(dir.path(), "clip.mp4", 320, 180, 2);
    // 230,400 bytes. The clip's 60 frames come to about 13.8 MB, far more than the pipe and the
    // decoder take in while paused, so ffmpeg cannot finish early.
    const qsizetype frameBytes = 320 * 180 * 4;
    FfmpegDecoder decoder(clip, 320, 180, 30, 320, 180, Duration(0));
    auto stream = decoder.frames();
    ASSERT_EQ(runTask(takeAll(*stream, 2)).size(), 2u);

    // ffmpeg goes on filling the pipe while nobody asks; the decoder reads one frame ahead only.
    // (The read of the frame after the two taken may still be under way on a busy machine.)
    spinUntil([&] { return decoder.queuedPipeBytes() >= 512 * 1024 && decoder.bytesRead() >= 3 * frameBytes; });
    // Two frames taken and one read ahead, 691,200 bytes. The wait above also asks for 512 KiB in
    // the pipe, which shows that more was there to read and the decoder left it alone.
    EXPECT_EQ(decoder.bytesRead(), 3 * frameBytes);
    EXPECT_LE(decoder.heldBytes(), frameBytes);
    EXPECT_TRUE(decoder.running());

    // The other 58 of 60 frames still arrive, so the pause lost nothing.
    EXPECT_EQ(runTask(takeAll(*stream)).size(), 58u);
    EXPECT_LE(decoder.peakHeldBytes(), frameBytes);
}

TEST(FfmpegDecoder, ListenerGoingAwayKillsAndReapsFfmpeg) {
    QTemporaryDir dir;
    const QString clip = makeTestClip(dir.path(), "clip.mp4", 320, 180, 2);
    FfmpegDecoder decoder(clip, 320, 180, 30, 320, 180, Duration(0));
    auto stream = decoder.frames();
    ASSERT_EQ(runTask(takeAll(*stream, 1)).size(), 1u);
    // Taken while the stream is alive, since the process is gone once the stream has been dropped.
    const qint64 pid = decoder.processId();
    ASSERT_GT(pid, 0);
    stream.reset();
    // A process that has ended keeps its /proc entry until its parent collects it, so this loop
    // waits for the reaping too and not just for the kill. The event loop has to run for that to
    // happen.
    while (QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid))) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    EXPECT_FALSE(decoder.running());

    // kill() from a cancel hook: the stream ends without error.
    FfmpegDecoder killed(clip, 320, 180, 30, 320, 180, Duration(0));
    auto killedStream = killed.frames();
    ASSERT_EQ(runTask(takeAll(*killedStream, 1)).size(), 1u);
    killed.kill();
    // One of 60 frames was taken, so 59 would mean the kill had no effect. A few may still come
    // out, hence no exact count, and an exception here would fail the test.
    EXPECT_LT(runTask(takeAll(*killedStream)).size(), 59u);
}

TEST(FfmpegDecoder, StandInOutputsAndFailures) {
    QTemporaryDir dir;
    const QString marker = dir.filePath("started");
    // Two and a half frames of 2x2 pixels, then the exit code the test asks for.
    const QString program = writeScript(dir.path(), "ffmpeg",
                                         QStringLiteral("touch '%1'; printf '%040d' 0; "
                                                        "echo 'Invalid data found when processing input' >&2; "
                                                        "exit ${STAND_IN_EXIT:-0}")
                                             .arg(marker));
    ScopedResolver scoped(ScopedResolver::bundled(program));

    FfmpegDecoder partial("/m.mp4", 2, 2, 30, 2, 2, Duration(0));
    auto partialStream = partial.frames();
    const auto frames = runTask(takeAll(*partialStream));
    // The 8 bytes left over are dropped without an error. The message on stderr does not count as
    // a failure either, because the exit code is 0.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1], QByteArray(16, '0'));
    // A decoder gives out its frames once; a second call throws even after the first stream has
    // ended.
    EXPECT_THROW(partial.frames(), std::logic_error);

    // The child inherits the environment, so this must be set before the stream is started and
    // cleared before the later decoders.
    qputenv("STAND_IN_EXIT", "2");
    FfmpegDecoder failing("/m.mp4", 2, 2, 30, 2, 2, Duration(0));
    auto failingStream = failing.frames();
    try {
        runTask(takeAll(*failingStream));
        ADD_FAILURE() << "expected a decode failure";
    } catch (const ChildProcessException& e) {
        // The failure surfaces while pulling from the stream, and its text joins the exit code
        // with what the program wrote to stderr.
        EXPECT_STREQ(e.what(), "ffmpeg decode exited 2: Invalid data found when processing input");
    }
    qunsetenv("STAND_IN_EXIT");

    // The earlier runs created the marker. Without removing it, its absence could not prove that
    // no process was started below.
    QFile::remove(marker);
    FfmpegDecoder early("/m.mp4", 2, 2, 30, 2, 2, Duration(0));
    // A kill before frames() is remembered: the stream is empty, raises no error and starts
    // nothing.
    early.kill();
    auto earlyStream = early.frames();
    EXPECT_TRUE(runTask(takeAll(*earlyStream)).empty());
    EXPECT_FALSE(QFileInfo::exists(marker));

    FfmpegDecoder empty("/m.mp4", 2, 2, 30, 0, 2, Duration(0));
    auto emptyStream = empty.frames();
    try {
        // The bad size is reported by the first next() and not by frames(), which is why only this
        // call sits inside the try.
        runTask(emptyStream->next());
        ADD_FAILURE() << "expected invalid dimensions";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "FfmpegDecoder: invalid frame dimensions 0x2");
    }
    EXPECT_FALSE(QFileInfo::exists(marker));
}

namespace {

// Camera frames "0", "1", ... read on demand; optionally failing at one index.
class ScriptedFrames : public FrameStream {
public:
    // The counters belong to the test and are held by reference, because the stream itself is
    // handed over to the source. They must outlive that source.
    ScriptedFrames(int count, int failAt, int& reads, bool& cancelled)
        : count_(count), failAt_(failAt), reads_(reads), cancelled_(cancelled) {}
    QCoro::Task<std::optional<QByteArray>> next() override {
        // Counts each request, including the one that finds the end and the one that throws. A
        // failAt of -1 matches no index, so such a stream never fails.
        ++reads_;
        const int index = next_++;
        if (index == failAt_) {
            throw std::runtime_error("camera decode exited 1");
        }
        if (index >= count_) {
            co_return std::nullopt;
        }
        co_return QByteArray::number(index);
    }
    void cancel() override { cancelled_ = true; }

private:
    int count_;
    int failAt_;
    int next_ = 0;
    int& reads_;
    bool& cancelled_;
};

// Whole microseconds, rounded down: frame 20 is 666,666, slightly before its exact time. The
// source must still take it for frame 20 and not 19.
Duration frameTime(int sourceFrame) { return Duration(std::int64_t(sourceFrame) * 1'000'000 / 30); }

}  // namespace

TEST(CameraFrameSource, OffsetsRepeatsEndAndFailure) {
    int reads = 0;
    bool cancelled = false;
    int stops = 0;
    CameraFrameSource source(0, 30, std::make_unique<ScriptedFrames>(10, -1, reads, cancelled), 500'000,
                             [&stops] { ++stops; });
    // 500,000 microseconds at 30 frames a second are 15 frames, so source frame 15 shows camera
    // frame 0 and earlier ones show none.
    EXPECT_EQ(source.offsetFrames(), 15);
    EXPECT_EQ(runTask(source.frameAt(frameTime(0))), std::nullopt);
    EXPECT_EQ(runTask(source.frameAt(frameTime(14))), std::nullopt);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(runTask(source.frameAt(frameTime(20))), QByteArray("5"));
    // 20 - 15 = 5, and reaching camera frame 5 means reading frames 0 to 5, six reads. The stream
    // cannot skip, so the first five are read and passed over.
    EXPECT_EQ(reads, 6);
    // The same time again, and an earlier one, repeat the last frame without reading.
    const auto again = runTask(source.frameAt(frameTime(20)));
    EXPECT_EQ(again, QByteArray("5"));
    EXPECT_EQ(runTask(source.frameAt(frameTime(16))), QByteArray("5"));
    EXPECT_EQ(reads, 6);
    // Moves on to camera frame 24 - 15 = 9, the last of the ten, which the next call then returns.
    runTask(source.advanceTo(frameTime(24)));
    EXPECT_EQ(runTask(source.frameAt(frameTime(24))), QByteArray("9"));
    // Past the camera's last frame the overlay is gone.
    EXPECT_EQ(runTask(source.frameAt(frameTime(25))), std::nullopt);
    // Running out of frames counts as ended and not as failed, although both leave the picture
    // without a camera frame.
    EXPECT_TRUE(source.ended());
    EXPECT_FALSE(source.failed());
    runTask(source.dispose());
    runTask(source.dispose());
    // The second dispose does nothing more, so the stop callback ran once.
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(cancelled);

    // A read error marks the source failed; from then on there is no camera frame.
    int failingReads = 0;
    bool failingCancelled = false;
    CameraFrameSource failing(3, 30, std::make_unique<ScriptedFrames>(10, 2, failingReads, failingCancelled), 0, {});
    EXPECT_EQ(runTask(failing.frameAt(frameTime(2))), std::nullopt);  // before the first camera index: no read
    EXPECT_EQ(failingReads, 0);
    // This source starts at frame 3 with no offset, so source frame 4 is camera frame 1. Source
    // frame 5 then asks for camera frame 2, where the stream throws; the caller gets no frame
    // instead of the exception.
    EXPECT_EQ(runTask(failing.frameAt(frameTime(4))), QByteArray("1"));
    EXPECT_EQ(runTask(failing.frameAt(frameTime(5))), std::nullopt);
    EXPECT_TRUE(failing.failed());
    // Camera frame 1 was delivered before, but after a failure it is not repeated for an earlier
    // time as it would be in a healthy source.
    EXPECT_EQ(runTask(failing.frameAt(frameTime(4))), std::nullopt);
}
