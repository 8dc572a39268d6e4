// Movies a user brings, exported end to end with real ffmpeg: streams of unequal length, turned
// phone pictures, no sidecars, sped and slowed slices. Every source frame carries its number,
// so each exported frame can be traced back to the source frame it shows.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>

#include "quorvane_engine/export/export_frame_schedule.h"
#include "quorvane_engine/export/export_pipeline.h"
#include "quorvane_engine/export/slice_filter_graph.h"
#include "quorvane_engine/tests/ffmpeg_test_support.h"
#include "test_support/test_support.h"

using namespace quorvane;
using quorvane::testing::installedFfmpeg;
using quorvane::testing::runFfmpeg;
using quorvane::testing::runTask;

namespace {

// The sources are made at this rate and the expected frame counts are worked out at it. A source
// lasts at most 2 seconds, so its numbers run from 0 to 59 and fit in six bits.
constexpr int kFps = 30;
// The numbered source's size, and the size its exports are read back at.
constexpr int kProbeWidth = 96;
// The probe size is 16:9, so an unpadded 720p export scales back to it without moving the stripes.
// Six stripes across 96 pixels are 16 pixels each.
constexpr int kProbeHeight = 54;

QString ffprobe() { return QFileInfo(installedFfmpeg()).dir().filePath("ffprobe"); }

// Blocks with no time limit until the program ends. A nonzero exit is recorded as a failure along
// with stderr, yet the output is still returned, so the caller goes on. stdout is kept apart from
// stderr, which matters when it carries raw pixels.
QByteArray runForOutput(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    process.waitForFinished(-1);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// audioSeconds stays empty when the movie has no sound stream, which differs from a sound stream
// of length 0.
struct Streams {
    int frames = 0;
    int width = 0;
    int height = 0;
    double videoSeconds = 0;
    std::optional<double> audioSeconds;
};

// The frame count comes from -count_frames, which decodes the stream, and not from what the
// container claims.
Streams probeStreams(const QString& path) {
    const QByteArray json = runForOutput(
        ffprobe(), {"-v", "error", "-count_frames", "-show_entries",
                    "stream=codec_type,width,height,duration,nb_read_frames", "-of", "json", path});
    Streams s;
    for (const QJsonValue& v : QJsonDocument::fromJson(json).object()["streams"].toArray()) {
        const QJsonObject o = v.toObject();
        if (o["codec_type"].toString() == "video") {
            // ffprobe writes counts and durations as JSON strings but width and height as numbers.
            // toInt() on a string value would give 0, so these go through toString() first.
            s.frames = o["nb_read_frames"].toString().toInt();
            s.width = o["width"].toInt();
            s.height = o["height"].toInt();
            s.videoSeconds = o["duration"].toString().toDouble();
        } else if (o["codec_type"].toString() == "audio") {
            s.audioSeconds = o["duration"].toString().toDouble();
        }
    }
    return s;
}

// Source frames carry their number in six stripes across the picture, the highest bit first:
// white for a set bit. Read back at the source's size, whatever the export's.
constexpr int kBits = 6;

// Decodes the movie to 8-bit grey at the probe size and reads one number per picture. Passthrough
// keeps ffmpeg from repeating or dropping frames to even out the timing, which would hide the very
// errors the test looks for.
std::vector<int> frameNumbers(const QString& path) {
    const QByteArray raw = runForOutput(
        installedFfmpeg(), {"-v", "error", "-i", path, "-vf", QStringLiteral("scale=%1:%2").arg(kProbeWidth).arg(kProbeHeight),
                            "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    const int frameBytes = kProbeWidth * kProbeHeight;
    std::vector<int> numbers;
    // A frame is 96 * 54 = 5184 bytes; a shorter remainder at the end is ignored.
    for (qsizetype at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
        int n = 0;
        for (int bit = 0; bit < kBits; ++bit) {
            // The middle of each stripe, x = 8, 24, 40, 56, 72 and 88, well away from edges
            // blurred by scaling and compression.
            const int x = (2 * bit + 1) * kProbeWidth / (2 * kBits);
            // Samples the middle row and shifts the bit in from the right. White, black, black,
            // white, black, white gives 1, 2, 4, 9, 18, 37.
            n = n * 2 + (quint8(raw[at + (kProbeHeight / 2) * kProbeWidth + x]) > 128 ? 1 : 0);
        }
        numbers.push_back(n);
    }
    return numbers;
}

QString numberedMovie(const QString& folder, const QString& name, double videoSeconds, double audioSeconds) {
    const QString path = QDir(folder).filePath(name);
    // Stripe floor(X*6/W) shows bit 5 minus its own index of the frame number N. For frame 37 the
    // first stripe has floor(37/32) = 1, odd, so white; the second has floor(37/16) = 2, even, so
    // black. The single quotes keep the commas of the expression from being read as filter
    // separators.
    QStringList args{"-f", "lavfi", "-i",
                     QStringLiteral("color=c=black:s=%1x%2:r=%3:d=%4,format=yuv420p,"
                                    "geq=lum='if(mod(floor(N/pow(2,%5-1-floor(X*%5/W))),2),235,16)':cb=128:cr=128")
                         .arg(kProbeWidth)
                         .arg(kProbeHeight)
                         .arg(kFps)
                         .arg(videoSeconds)
                         .arg(kBits)};
    // ffmpeg applies options to the next file named, so the second input has to be complete before
    // any codec option, and the codec options must come before the output path.
    if (audioSeconds > 0) {
        args << "-f" << "lavfi" << "-i"
             << QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(audioSeconds) << "-c:a" << "aac";
    }
    args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-pix_fmt" << "yuv420p" << path;
    runFfmpeg(args);
    return path;
}

// Without clips the project holds no edit, and the cases expect the whole picture to be exported.
// The default padding leaves a border around the picture, so tests that read fixed positions pass
// 0.
EditorProjectState projectWith(std::vector<ClipSlice> clips, double padding = 20) {
    WindowFrame::Fields frame;
    frame.padding = EdgeInsets::all(padding);
    frame.wallpaperCategory.reset();
    return EditorProjectState().copyWith({.timeline = Timeline::defaults().copyWith({.clips = std::move(clips)}),
                                          .windowFrame = WindowFrame(frame)});
}

// Start and end are seconds of the source, not of the output. slice(0, 2, 2.0) takes two source
// seconds and plays them in one, which is 30 output frames.
ClipSlice slice(double from, double to, double speed = 1.0) {
    return ClipSlice(fromSeconds(from), fromSeconds(to), {.playbackSpeed = speed});
}

// Exported as the command line does without a metadata sidecar: the defaults.
void exportMovie(const QString& video, const QString& destination, const EditorProjectState& project) {
    ExportPipeline pipeline(video, destination, RecordingMetadata(), std::nullopt, project,
                            ExportSettings({.resolution = ExportResolution::r720p}), nullptr, nullptr);
    runTask(pipeline.run(CancelToken()));
}

}  // namespace

// Output length, sound length and the source frame behind every output frame.
TEST(ExportStreams, LengthsAndFramesFollowThePicture) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        double videoSeconds;
        double audioSeconds;  // 0: none
        std::vector<ClipSlice> edit;
        std::vector<ClipSlice> shown;  // the edit as exported: never past the picture
        int frames;
    };
    // The frame count is the sum of each shown slice's length divided by its speed, times 30. For
    // the last case that is 0.5 s at normal speed, 15 frames, plus 0.5 s at half speed, 30 frames:
    // 45.
    const std::vector<Case> cases{
        {"no sidecar, whole movie", 2, 2, {}, {slice(0, 2)}, 60},
        {"picture shorter than sound", 1, 2, {}, {slice(0, 1)}, 30},
        {"edit past the picture's end", 1, 2, {slice(0, 2)}, {slice(0, 1)}, 30},
        {"sound shorter than picture", 2, 1, {}, {slice(0, 2)}, 60},
        {"twice as fast", 2, 2, {slice(0, 2, 2.0)}, {slice(0, 2, 2.0)}, 30},
        {"half as fast", 2, 2, {slice(0, 1, 0.5)}, {slice(0, 1, 0.5)}, 60},
        {"cut, then slowed", 2, 2, {slice(0, 0.5), slice(1, 1.5, 0.5)}, {slice(0, 0.5), slice(1, 1.5, 0.5)}, 45},
    };
    for (const Case& c : cases) {
        const QString source = numberedMovie(dir.path(), QString::fromLatin1(c.name).replace(' ', '_') + ".mp4",
                                             c.videoSeconds, c.audioSeconds);
        const QString movie = dir.filePath(QString::fromLatin1(c.name).replace(' ', '_') + "_out.mp4");
        // No padding: the picture fills the frame, so its stripes are where the reading expects.
        exportMovie(source, movie, projectWith(c.edit, 0));

        const Streams out = probeStreams(movie);
        const double edited = double(c.frames) / kFps;
        EXPECT_EQ(out.frames, c.frames) << c.name;
        EXPECT_NEAR(out.videoSeconds, edited, 1.0 / kFps + 1e-6) << c.name;
        // Stops here without a sound stream, because the next line dereferences the value. The
        // sound must match the exported picture within one frame even when the source's sound was
        // longer or shorter.
        ASSERT_TRUE(out.audioSeconds) << c.name;
        EXPECT_NEAR(*out.audioSeconds, out.videoSeconds, 1.0 / kFps) << c.name;

        const std::vector<int> shown = frameNumbers(movie);
        // The loop below indexes by expected frame, so a different count has to end the test
        // first.
        ASSERT_EQ(int(shown.size()), c.frames) << c.name;
        const SourceOrderedClipList clips(c.shown);
        for (int i = 0; i < c.frames; ++i) {
            // Uses the shown slices, since the edit may be empty or run past the picture. A number
            // read back is never negative, so the -1 for an output frame without a source frame
            // fails the comparison.
            EXPECT_EQ(shown[i], inputFrameForOutputFrame(clips, {.fps = kFps}, i).value_or(-1))
                << c.name << ": output frame " << i;
        }
        // Checks the first frame from the slice's start alone, without the schedule function that
        // the loop relies on.
        EXPECT_EQ(shown.front(), int(std::llround(toSeconds(c.shown.front().trimStart()) * kFps))) << c.name;
    }
}

// A phone movie stored on its side with a display matrix exports upright and undistorted,
// turned as ffmpeg's own reading turns it.
TEST(ExportStreams, TurnedPicturesExportUpright) {
    QTemporaryDir dir;
    // Stored 128x72, green with a red top-left quarter.
    const QString stored = dir.filePath("stored.mp4");
    runFfmpeg({"-f", "lavfi", "-i", "color=c=green:s=128x72:r=30:d=1,drawbox=x=0:y=0:w=64:h=36:color=red:t=fill",
               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", stored});
    // The thresholds leave room for compression: ffmpeg's green is about 128 in the green channel,
    // its red near 255 in the red one.
    const auto isContent = [](QRgb p) { return qGreen(p) > 90 || qRed(p) > 150; };
    const auto isRed = [](QRgb p) { return qRed(p) > 150 && qGreen(p) < 100; };
    struct Region {
        QRect content;
        QPointF red;  // the red quarter's centre, relative to the content's centre
    };
    // Finds the picture by colour and places the red quarter relative to the picture's own centre.
    // Size and padding thus drop out of the corner comparison: in the stored picture red lies left
    // of and above the centre, so both coordinates are negative.
    const auto regionOf = [&](const QImage& image) {
        QRect box;
        double rx = 0, ry = 0;
        int reds = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                if (isContent(p)) box |= QRect(x, y, 1, 1);
                if (isRed(p)) {
                    rx += x;
                    ry += y;
                    ++reds;
                }
            }
        }
        const QPointF centre = QRectF(box).center();
        return Region{box, reds ? QPointF(rx / reds, ry / reds) - centre : QPointF()};
    };
    // ffmpeg turns the picture by itself when it reads the file, which makes this the reference
    // for a turned source.
    const auto firstFrame = [&](const QString& movie, const QString& png) {
        runFfmpeg({"-i", movie, "-frames:v", "1", png});
        return QImage(png).convertToFormat(QImage::Format_RGB32);
    };
    for (int degrees : {90, 180, 270}) {
        const QString turned = dir.filePath(QStringLiteral("turned_%1.mp4").arg(degrees));
        // The stream is copied, not encoded again, so the stored pixels stay 128x72 and the turn
        // is asked for in metadata.
        runFfmpeg({"-i", stored, "-c", "copy", "-metadata:s:v:0", QStringLiteral("rotate=%1").arg(degrees), turned});
        const bool portrait = degrees != 180;
        const double uprightAspect = portrait ? 72.0 / 128.0 : 128.0 / 72.0;

        const QString movie = dir.filePath(QStringLiteral("out_%1.mp4").arg(degrees));
        exportMovie(turned, movie, projectWith({}));
        const Streams out = probeStreams(movie);
        EXPECT_EQ(out.height > out.width, portrait) << degrees;

        const QString png = quorvane::testing::outputDir() + QStringLiteral("/export_turned_%1.png").arg(degrees);
        const Region exported = regionOf(firstFrame(movie, png));
        const Region reference = regionOf(firstFrame(turned, dir.filePath(QStringLiteral("ref_%1.png").arg(degrees))));
        // An empty box would make the aspect below divide by zero.
        ASSERT_FALSE(exported.content.isEmpty()) << degrees;
        const double aspect = double(exported.content.width()) / exported.content.height();
        EXPECT_NEAR(aspect / uprightAspect, 1.0, 0.01) << degrees << ": content " << exported.content.width() << "x"
                                                        << exported.content.height();
        // The red quarter sits in the same corner as in ffmpeg's upright picture.
        EXPECT_EQ(exported.red.x() > 0, reference.red.x() > 0) << degrees;
        // The aspect cannot tell 90 from 270 degrees, but the corner can: one quarter turn puts
        // red at the top right, the other at the bottom left, and a half turn at the bottom right.
        EXPECT_EQ(exported.red.y() > 0, reference.red.y() > 0) << degrees;
    }
}
