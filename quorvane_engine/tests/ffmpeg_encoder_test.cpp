/*
 * Checks the encoder that pipes raw frames into an ffmpeg child process: the command line it
 * builds, and how it behaves with a full pipe, an early close, a failed encode and a kill. One
 * test compares argument lists without encoding anything, one encodes a real clip and reads it
 * back through the probe and the decoder, and the others put shell scripts in ffmpeg's place
 * through a scoped resolver. An encoder is driven in a fixed order, start, then awaited writes,
 * then finish, with runTask carrying each coroutine to its end.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include "quorvane_engine/export/child_process.h"
#include "quorvane_engine/export/ffmpeg_decoder.h"
#include "quorvane_engine/export/ffmpeg_encoder.h"
#include "quorvane_engine/export/ffmpeg_probe.h"
#include "quorvane_engine/tests/ffmpeg_test_support.h"
#include "test_support/test_support.h"

using namespace quorvane;
using quorvane::testing::installedFfmpeg;
using quorvane::testing::makeTestClip;
using quorvane::testing::runTask;
using quorvane::testing::ScopedResolver;
using quorvane::testing::writeScript;

namespace {

// Expected in front of each input, the pipe and the sound files alike, because ffmpeg applies such
// an option only to the input that follows it.
const QStringList kLocal{"-protocol_whitelist", "file,pipe"};

// Expected head of the command line. Raw video has no header, so format, size and rate must stand
// before the -i they describe. The rate is fixed at 30, which suits only options with an input
// rate of 30.
QStringList rawInput(const QString& format, const QString& size) {
    return QStringList{"-loglevel", "error", "-y"} + kLocal +
           QStringList{"-f", "rawvideo", "-pix_fmt", format, "-s", size, "-r", "30", "-i", "-"};
}

// Draws a solid picture with a white bar 16 pixels wide whose left edge moves one pixel per frame,
// so neighbouring frames differ.
QByteArray rgbaFrame(int width, int height, const QColor& color, int frame) {
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(color);
    QPainter painter(&image);
    painter.fillRect(frame % width, 0, 16, height, Qt::white);
    painter.end();
    // Copies the pixels, because the image dies with this call. Four bytes per pixel leave no
    // padding at the row ends, so 320x180 gives exactly 230400 bytes.
    return QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
}

// Writes one frame at a time and returns how many were accepted. It stops at the first false, so a
// result below count means that the encoder took no more input. The encoder is held by reference
// and must outlive the task.
QCoro::Task<int> writeFrames(FfmpegEncoder& encoder, int count, int width, int height, bool checkPending) {
    int written = 0;
    for (int i = 0; i < count; ++i) {
        if (!co_await encoder.writeFrame(rgbaFrame(width, height, Qt::red, i))) {
            break;
        }
        ++written;
        // An accepted write that has been awaited must leave nothing queued, which keeps memory
        // flat however many frames follow.
        if (checkPending) {
            EXPECT_EQ(encoder.pendingBytes(), 0);
        }
    }
    co_return written;
}

}  // namespace

TEST(FfmpegEncoder, ArgumentLists) {
    using Options = FfmpegEncoder::Options;
    const Options full{.outputPath = "/out/clip.mp4",
                       .outputWidth = 1280,
                       .outputHeight = 720,
                       .outputFps = 30,
                       .videoBitrateKbps = 8000,
                       .inputWidth = 1280,
                       .inputHeight = 720,
                       .inputFps = 30,
                       .audioInput = "/rec/screen.mp4",
                       .musicInput = "/music/bed.m4a",
                       .filterGraph = "G",
                       .audioLabel = "[mixed_music]"};
    // The file: prefix keeps ffmpeg from taking a colon in a path for a protocol name.
    const QStringList tail{"-movflags", "+faststart", "file:/out/clip.mp4"};
    struct Case {
        Options options;
        QString codec;
        QStringList args;
    };
    // Without sound there must be no second input, no audio map and no AAC options, while the
    // picture still comes from the graph's label.
    Options noAudio = full;
    noAudio.audioInput.reset();
    noAudio.musicInput.reset();
    noAudio.audioLabel.reset();
    // Only the label changes: both files stay as inputs, and the label alone decides which sound
    // is mapped.
    Options musicOnly = full;
    musicOnly.audioLabel = "[music]";
    // With an empty graph there is no label to map, so no -map is expected.
    Options plain = noAudio;
    plain.filterGraph.clear();
    // An input size that differs from the output brings in the scale and pad filter. Here 1000x720
    // already fits 1280x720, so it keeps its size and gets (1280 - 1000) / 2 = 140 black pixels on
    // each side.
    Options scaled = plain;
    scaled.inputWidth = 1000;
    scaled.pixelFormat = FfmpegPixelFormat::bgra;
    // The codec name changes the list too: libx264 is given a preset, h264_videotoolbox is not.
    const Case cases[] = {
        {full, "libx264",
         rawInput("rgba", "1280x720") + kLocal + QStringList{"-i", "file:/rec/screen.mp4"} + kLocal +
             QStringList{"-i", "file:/music/bed.m4a", "-filter_complex", "G", "-map", "[outv_scaled]", "-map",
                         "[mixed_music]", "-c:v", "libx264", "-b:v", "8000k", "-pix_fmt", "yuv420p", "-preset",
                         "veryfast", "-r", "30", "-c:a", "aac", "-b:a", "192k"} +
             tail},
        {musicOnly, "h264_videotoolbox",
         rawInput("rgba", "1280x720") + kLocal + QStringList{"-i", "file:/rec/screen.mp4"} + kLocal +
             QStringList{"-i", "file:/music/bed.m4a", "-filter_complex", "G", "-map", "[outv_scaled]", "-map", "[music]",
                         "-c:v", "h264_videotoolbox", "-b:v", "8000k", "-pix_fmt", "yuv420p", "-r", "30", "-c:a", "aac",
                         "-b:a", "192k"} +
             tail},
        {noAudio, "libx264",
         rawInput("rgba", "1280x720") + QStringList{"-filter_complex", "G", "-map", "[outv_scaled]", "-c:v", "libx264",
                                                    "-b:v", "8000k", "-pix_fmt", "yuv420p", "-preset", "veryfast", "-r",
                                                    "30"} +
             tail},
        {plain, "libx264",
         rawInput("rgba", "1280x720") +
             QStringList{"-c:v", "libx264", "-b:v", "8000k", "-pix_fmt", "yuv420p", "-preset", "veryfast", "-r", "30"} +
             tail},
        {scaled, "libx264",
         rawInput("bgra", "1000x720") +
             QStringList{"-c:v", "libx264", "-b:v", "8000k", "-pix_fmt", "yuv420p", "-preset", "veryfast", "-vf",
                         "scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2:"
                         "color=black,setsar=1",
                         "-r", "30"} +
             tail},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FfmpegEncoder(c.options).buildArgs(c.codec), c.args) << c.args.join(' ').toStdString();
    }
    // RGBA takes four bytes per pixel. yuv420p takes one luma byte per pixel plus two chroma
    // planes of a quarter size, so 57600 pixels need 86400 bytes.
    EXPECT_EQ(rawFrameBytes(FfmpegPixelFormat::rgba, 320, 180), 320 * 180 * 4);
    EXPECT_EQ(rawFrameBytes(FfmpegPixelFormat::yuv420p, 320, 180), 320 * 180 * 3 / 2);
    EXPECT_FALSE(FfmpegEncoder::hardwareEncoderAvailable());
}

TEST(FfmpegEncoder, EncodesFramesWithSourceAudio) {
    clearProbeCacheForTesting();
    QTemporaryDir dir;
    const QString source =
        makeTestClip(dir.path(), "rec.mp4", 160, 90, 1, {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"});
    const QString output = dir.filePath("out.mp4");
    // Input 0 is the raw pipe and input 1 the source clip, so only the clip's sound is used. The
    // graph has to end in outv_scaled, the label that the encoder maps for the picture.
    FfmpegEncoder encoder({.outputPath = output,
                           .outputWidth = 320,
                           .outputHeight = 180,
                           .outputFps = 30,
                           .videoBitrateKbps = 2000,
                           .inputWidth = 320,
                           .inputHeight = 180,
                           .inputFps = 30,
                           .audioInput = source,
                           .filterGraph = "[0:v]null[outv];[outv]scale=320:180[outv_scaled];[1:a:0]anull[aout]",
                           .audioLabel = "[aout]"});
    // Writing before start is a caller's mistake and throws, whereas a closed input only answers
    // false. The inner catch checks the text and rethrows, so that the outer check still sees the
    // type.
    EXPECT_THROW(
        {
            try {
                runTask(encoder.writeFrame(QByteArray(16, 0)));
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "FfmpegEncoder.writeFrame before start");
                throw;
            }
        },
        std::logic_error);
    runTask(encoder.start());
    EXPECT_EQ(encoder.codec(), "libx264");
    // Thirty frames at 30 per second make one second, as long as the source's sound.
    EXPECT_EQ(runTask(writeFrames(encoder, 30, 320, 180, true)), 30);
    runTask(encoder.finish());
    EXPECT_FALSE(encoder.hwEncoder());
    EXPECT_LE(encoder.peakPendingBytes(), 320 * 180 * 4);

    const FfmpegProbeResult probed = runTask(ffmpegProbe(output));
    EXPECT_EQ(probed.width(), 320);
    EXPECT_EQ(probed.height(), 180);
    EXPECT_EQ(probed.audioStreams().size(), 1u);
    // Red stays red through the raw RGBA input.
    FfmpegDecoder decoder(output, 320, 180, 30, 320, 180, Duration(0));
    auto frames = decoder.frames();
    const std::optional<QByteArray> first = runTask(frames->next());
    ASSERT_TRUE(first.has_value());
    // Row 90, column 200 gives byte (90 * 320 + 200) * 4 = 116000. The white bar covers only
    // columns 0 to 15 in the first frame, so this pixel is plain red; the wide limits allow for
    // lossy coding.
    const auto* pixel = reinterpret_cast<const uchar*>(first->constData()) + (90 * 320 + 200) * 4;
    EXPECT_LT(pixel[0], 40);   // blue
    EXPECT_LT(pixel[1], 40);   // green
    EXPECT_GT(pixel[2], 200);  // red
    clearProbeCacheForTesting();
}

TEST(FfmpegEncoder, ClosedBrokenAndFailingInputs) {
    QTemporaryDir dir;
    FfmpegEncoder::Options options{.outputPath = dir.filePath("out.mp4"),
                                   .outputWidth = 320,
                                   .outputHeight = 180,
                                   .videoBitrateKbps = 1000,
                                   .inputWidth = 320,
                                   .inputHeight = 180};
    {
        // ffmpeg stops reading early (its trims are satisfied): writes answer false, no SIGPIPE.
        ScopedResolver scoped(ScopedResolver::bundled(writeScript(dir.path(), "ffmpeg", "exit 0")));
        FfmpegEncoder encoder(options);
        // Makes the pipe smaller than one 230400-byte frame, so a frame cannot disappear into it
        // whole.
        encoder.setPipeBytes(64 * 1024);
        runTask(encoder.start());
        // How many writes succeed before the exit is noticed depends on timing, so only an upper
        // bound is checked.
        EXPECT_LT(runTask(writeFrames(encoder, 50, 320, 180, false)), 50);
        EXPECT_TRUE(encoder.inputClosed());
        // Once closed, the input stays closed. Finishing is still quiet, because the script exited
        // with 0.
        EXPECT_FALSE(runTask(encoder.writeFrame(rgbaFrame(320, 180, Qt::red, 0))));
        EXPECT_NO_THROW(runTask(encoder.finish()));
    }
    {
        // The script drains its input before failing, so both writes succeed and the error shows
        // only in finish, built from the exit code and the error output.
        ScopedResolver scoped(ScopedResolver::bundled(
            writeScript(dir.path(), "ffmpeg", "cat > /dev/null; echo 'Unknown encoder libx264' >&2; exit 1")));
        FfmpegEncoder encoder(options);
        runTask(encoder.start());
        EXPECT_EQ(runTask(writeFrames(encoder, 2, 320, 180, true)), 2);
        try {
            runTask(encoder.finish());
            ADD_FAILURE() << "expected the encode to fail";
        } catch (const ChildProcessException& e) {
            EXPECT_STREQ(e.what(), "ffmpeg encode exited 1: Unknown encoder libx264");
        }
    }
    {
        // A kill while a write waits for room: the write answers false, finishing fails.
        ScopedResolver scoped(ScopedResolver::bundled(writeScript(dir.path(), "ffmpeg", "exec tail -f /dev/null")));
        FfmpegEncoder encoder(options);
        encoder.setPipeBytes(64 * 1024);
        runTask(encoder.start());
        // The writer queues a frame or two before the pipe holds it back: write until one waits.
        QCoro::Task<bool> waiting = encoder.writeFrame(rgbaFrame(320, 180, Qt::red, 0));
        // A task that is not ready is a write held back by the full pipe. Each completed write is
        // checked before the next one begins, and the limit of 100 ends the loop if no write ever
        // waits.
        for (int i = 1; waiting.isReady() && i < 100; ++i) {
            ASSERT_TRUE(runTask(std::move(waiting)));
            waiting = encoder.writeFrame(rgbaFrame(320, 180, Qt::red, i));
        }
        ASSERT_FALSE(waiting.isReady());
        // The kill has to wake the suspended write; otherwise the next runTask would wait for room
        // that never comes.
        encoder.kill();
        EXPECT_FALSE(runTask(std::move(waiting)));
        EXPECT_THROW(runTask(encoder.finish()), ChildProcessException);
    }
}

TEST(FfmpegEncoder, SlowReaderHoldsTheWriterBack) {
    QTemporaryDir dir;
    // ffmpeg reading its input at the frame rate, as a slow encoder would.
    const QString program =
        writeScript(dir.path(), "ffmpeg", QStringLiteral("exec '%1' -re \"$@\"").arg(installedFfmpeg()));
    // The script puts -re before the passed arguments, so it applies to the first input, the raw
    // pipe. Twelve frames at 30 per second then take about 0.4 s to read.
    ScopedResolver scoped(ScopedResolver::bundled(program));
    FfmpegEncoder encoder({.outputPath = dir.filePath("out.mp4"),
                           .outputWidth = 320,
                           .outputHeight = 180,
                           .videoBitrateKbps = 1000,
                           .inputWidth = 320,
                           .inputHeight = 180});
    encoder.setPipeBytes(64 * 1024);
    runTask(encoder.start());
    EXPECT_EQ(runTask(writeFrames(encoder, 12, 320, 180, true)), 12);
    // A slow reader may delay writes but not pile them up: the queue never held more than one
    // frame.
    EXPECT_LE(encoder.peakPendingBytes(), 320 * 180 * 4);
    runTask(encoder.finish());
    EXPECT_GT(QFileInfo(dir.filePath("out.mp4")).size(), 0);
}
