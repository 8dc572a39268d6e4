// The MP4 export end to end on tiny lavfi recordings: real ffmpeg, results read back with
// ffprobe, and the failure paths (cancel, decoder and encoder trouble, refused destination).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>

#include <signal.h>

#include "quorvane_engine/export/camera_frame_source.h"
#include "quorvane_engine/export/export_frame_schedule.h"
#include "quorvane_engine/export/export_pipeline.h"
#include "quorvane_engine/export/ffmpeg_decoder.h"
#include "quorvane_engine/export/frame_compositor.h"
#include "quorvane_engine/export/safe_export_output.h"
#include "quorvane_engine/models/camera_sidecar_meta.h"
#include "quorvane_engine/tests/export_test_support.h"
#include "quorvane_engine/tests/ffmpeg_test_support.h"
#include "quorvane_engine/utils/json_util.h"
#include "test_support/test_support.h"
#include "quorvane_test_paths.h"

using namespace quorvane;
using quorvane::testing::ffmpegChildrenAfterReaping;
using quorvane::testing::installedFfmpeg;
using quorvane::testing::runFfmpeg;
using quorvane::testing::runTask;
using quorvane::testing::ScopedResolver;
using quorvane::testing::writeScript;

namespace {

// The part of ffprobe's stream entry that the tests look at. Fields that a stream lacks stay empty
// or zero, such as the width of an audio stream or the sample rate of a video stream.
struct Stream {
    QString type, codec, pixFmt;
    int width = 0, height = 0, sampleRate = 0, channels = 0;
    double fps = 0, duration = 0;
};

// Runs the ffprobe that sits beside the installed ffmpeg, blocks until it ends and reads its JSON.
// A file that ffprobe cannot read gives an empty list, not an error, because empty output parses
// to an object without streams.
std::vector<Stream> probeStreams(const QString& path) {
    QProcess probe;
    probe.start(QFileInfo(installedFfmpeg()).dir().filePath("ffprobe"),
                {"-v", "error", "-show_streams", "-of", "json", path});
    probe.waitForFinished(-1);
    std::vector<Stream> out;
    for (const QJsonValue& v : QJsonDocument::fromJson(probe.readAllStandardOutput()).object()["streams"].toArray()) {
        const QJsonObject o = v.toObject();
        // ffprobe writes sample_rate and duration as JSON strings but width, height and channels
        // as numbers. toInt on a string value would give 0, hence the detour through toString.
        Stream s{o["codec_type"].toString(), o["codec_name"].toString(), o["pix_fmt"].toString(), o["width"].toInt(),
                 o["height"].toInt(), o["sample_rate"].toString().toInt(), o["channels"].toInt()};
        const QStringList rate = o["r_frame_rate"].toString().split('/');
        // The rate is a fraction: "30/1" gives 30. Audio streams report "0/0", which must not be
        // divided and leaves fps at 0.
        if (rate.size() == 2 && rate[1].toDouble() > 0) s.fps = rate[0].toDouble() / rate[1].toDouble();
        s.duration = o["duration"].toString().toDouble();
        out.push_back(s);
    }
    return out;
}

// Gives the first stream of that type, or null when there is none. The pointer refers to an
// element of `streams`, so it is valid for as long as that vector is.
const Stream* findStream(const std::vector<Stream>& streams, const QString& type) {
    for (const Stream& s : streams)
        if (s.type == type) return &s;
    return nullptr;
}

// The size and rate are those of the lavfi recordings made below; a recording of another shape
// needs its own metadata.
RecordingMetadata metadata() { return RecordingMetadata(true, Timestamp{}, 320, 180, 30, std::nullopt, false); }

// Small padding keeps the composed frames small (360 x 220) under the 720p output; a plain
// background spares every export the photo's decoding.
EditorProjectState projectWith(std::vector<ClipSlice> clips, std::optional<MusicTrack> music = std::nullopt) {
    // 20 px on each side turn 320 x 180 into 360 x 220. Changing the padding also changes the
    // output width that the tests expect.
    WindowFrame::Fields frame;
    frame.padding = EdgeInsets::all(20);
    frame.wallpaperCategory.reset();
    // An empty clip list stands for the whole recording: tests that pass {} with the one-second
    // silent video get one second back.
    return EditorProjectState().copyWith(
        {.timeline = Timeline::defaults().copyWith({.clips = std::move(clips), .music = std::move(music)}),
         .windowFrame = WindowFrame(frame)});
}

ExportSettings settings720() { return ExportSettings({.resolution = ExportResolution::r720p}); }

// Tells whether an export's working folder is still in `folder`. QDir::Hidden belongs in the
// filter because QDir otherwise leaves out names that start with a dot.
bool hasExportFolder(const QString& folder) {
    return !QDir(folder).entryList({SafeExportOutput::kFolderPrefix + "*"}, QDir::Dirs | QDir::Hidden).isEmpty();
}

// The recordings are made once and shared by the whole suite, so tests must not change them or put
// files beside them. work_ belongs to the fixture object, which gtest builds anew for each test,
// so a search for leftovers sees that test's files alone.
class ExportPipelineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        // 3 s of picture with a mono microphone tone.
        recording_ = dir_->filePath("rec.mp4");
        runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=3", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=48000:duration=3", "-ac", "1", "-c:a", "aac", "-c:v", "libx264",
                   "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-shortest", recording_});
        // One second of picture with no audio track, for the cases where sound may come from music
        // or not at all.
        silent_ = dir_->filePath("silent.mp4");
        runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=1", "-c:v", "libx264", "-preset",
                   "ultrafast", "-pix_fmt", "yuv420p", silent_});
        // Shorter than the one-second silent video, so that music laid under it has to start over.
        music_ = dir_->filePath("music.m4a");
        runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=660:sample_rate=44100:duration=0.6", "-c:a", "aac", music_});
    }
    static void TearDownTestSuite() {
        // Deleting the QTemporaryDir removes the folder with all recordings in it, including the
        // long one that longRecording puts there.
        delete dir_;
        dir_ = nullptr;
    }

    QString out(const QString& name) const { return work_.filePath(name); }

    // Runs one export to its end with a token that nobody cancels. `progress` may be null;
    // otherwise it collects each reported value in order.
    ExportPerfSummary exportTo(const QString& video, const QString& destination, const EditorProjectState& project,
                               std::vector<double>* progress = nullptr) {
        ExportPipeline pipeline(video, destination, metadata(), std::nullopt, project, settings720(), nullptr, nullptr);
        return runTask(pipeline.run(CancelToken(), [progress](double p) {
            if (progress) progress->push_back(p);
        }));
    }

    static inline QTemporaryDir* dir_ = nullptr;
    static inline QString recording_;
    static inline QString silent_;
    static inline QString music_;
    QTemporaryDir work_;
};

}  // namespace

TEST_F(ExportPipelineTest, PlainExportMatchesTheEdit) {
    std::vector<double> progress;
    const ExportPerfSummary summary =
        exportTo(recording_, out("plain.mp4"), projectWith({ClipSlice(Duration(0), fromSeconds(1))}), &progress);
    // The file is probed afresh, so these checks rest on what was written and not on what the
    // summary claims.
    const auto streams = probeStreams(out("plain.mp4"));
    const Stream* video = findStream(streams, "video");
    const Stream* audio = findStream(streams, "audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->codec, "h264");
    EXPECT_EQ(video->pixFmt, "yuv420p");
    // The 360 x 220 frame is scaled to a height of 720: 360 * 720 / 220 = 1178.2, which becomes
    // the even width 1178.
    EXPECT_EQ(video->width, 1178);
    EXPECT_EQ(video->height, 720);
    EXPECT_DOUBLE_EQ(video->fps, 30.0);
    EXPECT_NEAR(video->duration, 1.0, 1.0 / 30 + 1e-6);
    EXPECT_EQ(audio->codec, "aac");
    EXPECT_EQ(audio->sampleRate, 48000);
    // The microphone track is mono, but the export is stereo.
    EXPECT_EQ(audio->channels, 2);
    // AAC comes in packets of 1024 samples, about 21 ms at 48 kHz, so the track cannot end exactly
    // on the edit; 0.05 s leaves room for two packets.
    EXPECT_NEAR(audio->duration, 1.0, 0.05);
    EXPECT_DOUBLE_EQ(summary.inputDuration, 1.0);
    EXPECT_EQ(summary.outputCodec, "libx264");
    EXPECT_FALSE(summary.hwEncoder);
    EXPECT_TRUE(summary.warnings.isEmpty());
    EXPECT_EQ(summary.outputBytes, QFileInfo(out("plain.mp4")).size());
    ASSERT_FALSE(progress.empty());
    // is_sorted accepts equal neighbours: progress may stand still but not go back. The last value
    // must be exactly 1.0.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_FALSE(hasExportFolder(work_.path()));
    EXPECT_EQ(ffmpegChildrenAfterReaping(), 0);
}

TEST_F(ExportPipelineTest, GapFramesAreSkippedAndNoAudioMeansNoAudioStream) {
    const ExportPerfSummary summary = exportTo(
        recording_, out("gap.mp4"),
        projectWith({ClipSlice(Duration(0), fromSeconds(1)), ClipSlice(fromSeconds(2), fromSeconds(3))}));
    // The second of gap, less a frame step at each side, reaches the encoder blank.
    EXPECT_GE(summary.skippedFrames, 27);
    EXPECT_LE(summary.skippedFrames, 30);
    const auto gapStreams = probeStreams(out("gap.mp4"));
    const Stream* video = findStream(gapStreams, "video");
    ASSERT_TRUE(video);
    // The gap takes no time in the output: the slices reach over 3 s of source, but 1 s plus 1 s
    // remain.
    EXPECT_NEAR(video->duration, 2.0, 1.0 / 30 + 1e-6);

    // Without sound in the source and without music the file has no audio stream at all, rather
    // than a silent one.
    exportTo(silent_, out("silent.mp4"), projectWith({}));
    const auto streams = probeStreams(out("silent.mp4"));
    EXPECT_TRUE(findStream(streams, "video"));
    EXPECT_FALSE(findStream(streams, "audio"));
}

TEST_F(ExportPipelineTest, MusicOverSilentSourceAndMutedMusicWithMissingFile) {
    const MusicTrack bed(music_.toStdString(), "Bed", {.sourceDuration = 0.6});
    // The 0.6 s bed must fill 1 s, so it plays once in full and then for another 0.4 s.
    exportTo(silent_, out("music.mp4"), projectWith({}, bed));
    const auto musicStreams = probeStreams(out("music.mp4"));
    const Stream* audio = findStream(musicStreams, "audio");
    ASSERT_TRUE(audio);
    EXPECT_NEAR(audio->duration, 1.0, 0.05);  // looped to the edited length

    // Muted music is not needed for the mix, so its missing file does not stop the export. The
    // same track serves the refusal below with nothing but `muted` changed.
    const MusicTrack gone = MusicTrack(dir_->filePath("gone.m4a").toStdString(), "Gone", {.sourceDuration = 3, .muted = true});
    exportTo(silent_, out("muted.mp4"), projectWith({}, gone));
    EXPECT_FALSE(findStream(probeStreams(out("muted.mp4")), "audio"));

    // The same file unmuted is missing: refused, nothing left behind.
    const std::string message = quorvane::testing::failureMessageOf(
        ExportPipeline(silent_, out("missing.mp4"), metadata(), std::nullopt,
                       projectWith({}, gone.copyWith({.muted = false})), settings720(), nullptr, nullptr)
            .run(CancelToken()));
    EXPECT_EQ(message, ExportPipeline::kMusicMissing.toStdString());
    // The refusal leaves neither a file at the destination nor a working folder beside it.
    EXPECT_FALSE(QFileInfo::exists(out("missing.mp4")));
    EXPECT_FALSE(hasExportFolder(work_.path()));
}

TEST_F(ExportPipelineTest, CameraMissingDisabledOrUndecodable) {
    const QString video = work_.filePath("cam.mp4");
    // Works on a copy, because the camera files are found by the video's path: beside the shared
    // recording they would give other tests a camera.
    QFile::copy(silent_, video);
    // The region covers the whole clip, so a camera that can be used would be needed from the
    // first frame on.
    const auto withRegion = projectWith({ClipSlice(Duration(0), fromSeconds(1))}).copyWith(
        {.cameraRegions = std::vector{CameraRegion(Duration(0), fromSeconds(1), 0.8, 0.8, 0.25)}});
    runTask(CameraSidecarMeta("Cam", 320, 180, 30, 0).saveForVideo(video));
    // Sidecar without a movie: no camera, no warning.
    EXPECT_TRUE(exportTo(video, out("a.mp4"), withRegion).warnings.isEmpty());
    // A movie that is not one: one warning, and the export goes on.
    QFile bad(CameraSidecarMeta::moviePathForVideo(video));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // The movie now exists, which gets past the check for a missing one, but its bytes cannot be
    // decoded.
    bad.write("not a movie");
    bad.close();
    const ExportPerfSummary undecodable = exportTo(video, out("b.mp4"), withRegion);
    // Compares the whole list, so a second warning would fail as well as a different text.
    EXPECT_EQ(undecodable.warnings, QStringList{"Camera could not be decoded; exported without the camera overlay."});
    EXPECT_TRUE(QFileInfo::exists(out("b.mp4")));
    // Disabled overlay: the bad movie is never opened.
    CameraSettings::Options off;
    // The broken movie is still in place from the step above, so an empty warning list shows that
    // the setting alone kept it out.
    off.enabled = false;
    EXPECT_TRUE(exportTo(video, out("c.mp4"), withRegion.copyWith({.cameraSettings = CameraSettings(off)})).warnings.isEmpty());
}

TEST_F(ExportPipelineTest, DestinationEqualToAnInputIsRefusedBeforeAnyProcess) {
    // With no ffmpeg to be found, any process started would fail differently.
    ScopedResolver resolver(ScopedResolver::bundled(work_.filePath("no-ffmpeg-here")));
    const std::string message = quorvane::testing::failureMessageOf(
        ExportPipeline(recording_, recording_, metadata(), std::nullopt, projectWith({}), settings720(), nullptr, nullptr)
            .run(CancelToken()));
    // The refusal has to come before anything is written: the destination is the recording that
    // other tests read.
    EXPECT_EQ(message, SafeExportOutput::kRefusal.toStdString());
}

TEST_F(ExportPipelineTest, DecoderFailureAndEarlyClosingEncoder) {
    // Both scripts below pass work on to this real ffmpeg by its full path. They tell the
    // pipeline's two uses apart by the arguments: a command line with filter_complex is the
    // encoder, and any other is taken for the decoder.
    const QString real = installedFfmpeg();
    const QString bin = work_.filePath("bin");
    QDir().mkpath(bin);
    // Keeps a working ffprobe next to the scripts, so that ffmpeg is the one program replaced.
    QFile::link(QFileInfo(real).dir().filePath("ffprobe"), bin + "/ffprobe");
    // Decoding fails; encoding works.
    writeScript(bin, "ffmpeg",
                QStringLiteral("case \"$*\" in *filter_complex*) exec %1 \"$@\";; esac\necho boom >&2\nexit 3").arg(real));
    {
        // Holds for this block alone; the second half of the test installs its own resolver after
        // the script has been exchanged.
        ScopedResolver resolver(ScopedResolver::bundled(bin + "/ffmpeg"));
        QFile old(out("keep.mp4"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Known content at the destination shows whether a failed export touches it.
        old.write("old bytes");
        old.close();
        const std::string message = quorvane::testing::failureMessageOf(
            ExportPipeline(recording_, out("keep.mp4"), metadata(), std::nullopt, projectWith({}), settings720(),
                           nullptr, nullptr)
                .run(CancelToken()));
        // The error carries the decoder's exit status and what it printed to stderr, both set by
        // the script: 3 and "boom".
        EXPECT_EQ(message, "ffmpeg decode exited 3: boom");
        QFile kept(out("keep.mp4"));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), "old bytes");
        EXPECT_FALSE(hasExportFolder(work_.path()));
        EXPECT_EQ(ffmpegChildrenAfterReaping(), 0);
    }
    // The encoder reads one frame's worth, closes its input and still makes a movie: success.
    QFile::remove(bin + "/ffmpeg");
    // The empty loop leaves the last argument, the output path, in $last. head takes 1000 bytes
    // and `exec 0<&-` closes the input, so nobody reads the pipe any more and later writes to it
    // fail. The real ffmpeg then makes its own one-second movie at that path and exits with 0. The
    // pipeline must go by that exit status and not by the broken pipe.
    writeScript(bin, "ffmpeg",
                QStringLiteral("case \"$*\" in *filter_complex*)\n"
                               "  for last; do :; done\n"
                               "  head -c 1000 >/dev/null\n"
                               "  exec 0<&-\n"
                               "  exec %1 -loglevel error -y -f lavfi -i testsrc2=size=320x180:duration=1 "
                               "-c:v libx264 -preset ultrafast -f mp4 \"$last\";;\n"
                               "esac\nexec %1 \"$@\"")
                    .arg(real));
    ScopedResolver resolver(ScopedResolver::bundled(bin + "/ffmpeg"));
    const ExportPerfSummary summary = exportTo(recording_, out("early.mp4"), projectWith({}));
    // The size in the summary is that of the movie the script made, so it is taken from the
    // finished file.
    EXPECT_EQ(summary.outputBytes, QFileInfo(out("early.mp4")).size());
    EXPECT_TRUE(findStream(probeStreams(out("early.mp4")), "video"));
    EXPECT_EQ(ffmpegChildrenAfterReaping(), 0);
}

TEST_F(ExportPipelineTest, CancelMidExportLeavesNothing) {
    QFile old(out("dest.mp4"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // An earlier export at the destination must survive the cancel, which is checked byte for byte
    // below.
    old.write("previous export");
    old.close();
    CancelToken token;
    ExportPipeline pipeline(recording_, out("dest.mp4"), metadata(), std::nullopt, projectWith({}), settings720(),
                            nullptr, nullptr);
    bool cancelledAtProgress = false;
    // Cancelling from the progress callback makes sure that the export is under way when it
    // happens. The isCancelled check keeps it to one cancel, should progress be reported again
    // before the run stops.
    const std::exception_ptr error = quorvane::testing::failureOf(pipeline.run(token, [&](double p) {
        if (p > 0.2 && !token.isCancelled()) {
            cancelledAtProgress = true;
            token.cancel();
        }
    }));
    // Had progress never passed 0.2, the checks below would say nothing about cancelling.
    ASSERT_TRUE(cancelledAtProgress);
    ASSERT_TRUE(error);
    // A cancel has its own exception type, which lets callers tell it from an export that failed.
    EXPECT_THROW(std::rethrow_exception(error), ExportCancelledException);
    EXPECT_EQ(ffmpegChildrenAfterReaping(), 0);
    QFile kept(out("dest.mp4"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "previous export");
    EXPECT_FALSE(hasExportFolder(work_.path()));
}

// The frame at an edited time is the compositor's frame at the matching source time, across
// a speed change and a gap.
TEST_F(ExportPipelineTest, FramesMatchTheCompositorAcrossSpeedAndGap) {
    // The first slice fills output 0 to 1 s. The second holds 1 s of source at double speed and
    // fills 1 to 1.5 s, so the edit lasts 1.5 s, or 45 frames.
    const EditorProjectState project = projectWith(
        {ClipSlice(Duration(0), fromSeconds(1)), ClipSlice(fromSeconds(2), fromSeconds(3), {.playbackSpeed = 2.0})});
    exportTo(recording_, out("frames.mp4"), project);

    // Composes frames directly from the same project, with no encoder involved, to give the
    // picture the export should show.
    FrameCompositor reference(CursorRecording(), 30, metadata(), project, QSize(320, 180),
                              FrameCompositor::Options{.decodedVideoSize = QSize(320, 180), .outputSize = QSize(1178, 720)});
    // The size at which frames are composed, before they are scaled up to 1178 x 720. Both
    // pictures are compared at this size.
    const QSize render = reference.renderSize();
    struct Probe {
        int outputFrame;
        // The source times that this output frame may show; matching one of them is enough.
        std::vector<Duration> sources;
    };
    // Output frame 15 (0.5 s) is source 0.5 s. Output frame 36 (1.2 s) is 0.2 s into the 2x
    // slice, where one output frame spans source frames 72 and 73 (2.4 and 2.433 s): either
    // may be shown, a wrong frame of the edit may not. The reference goes through the
    // encoder's own resampling (4:2:0 from area, scale up, scale back), so what is left to
    // differ is compression.
    for (const Probe& p : {Probe{15, {millis(500)}}, Probe{36, {millis(2400), Duration(2'433'333)}}}) {
        const QString name = QStringLiteral("export_frame_%1").arg(p.outputFrame);
        const QString png = quorvane::testing::outputDir() + "/" + name + ".png";
        const QString scaleBack = QStringLiteral("scale=%1:%2:flags=area").arg(render.width()).arg(render.height());
        // Picks a frame by its number, counted from 0. The comma inside eq() is escaped because a
        // bare comma would end the filter.
        runFfmpeg({"-i", out("frames.mp4"), "-vf", QStringLiteral("select=eq(n\\,%1),").arg(p.outputFrame) + scaleBack,
                   "-frames:v", "1", png});
        const QImage exported = QImage(png).convertToFormat(QImage::Format_RGB32);
        double best = 0;
        for (const Duration source : p.sources) {
            // 34 ms is just over one frame at 30 fps (33.3 ms), so the range holds at least the
            // frame wanted; only the first one is read.
            FfmpegDecoder decoder(recording_, 320, 180, 30, 320, 180, source, source + millis(34));
            auto frames = decoder.frames();
            const std::optional<QByteArray> raw = runTask(frames->next());
            ASSERT_TRUE(raw);
            const QString referencePng = quorvane::testing::outputDir() + "/" + name + "_reference.png";
            ASSERT_TRUE(runTask(reference.compose(source, *raw)).save(referencePng));
            const QString resampled = out(name + "_resampled.png");
            runFfmpeg({"-i", referencePng, "-vf", "scale=flags=area,format=yuv420p,scale=1178:720," + scaleBack, resampled});
            const QImage expected = QImage(resampled).convertToFormat(QImage::Format_RGB32);
            // The loops below run over the expected size and index both images with it, so the
            // sizes must agree first.
            ASSERT_EQ(exported.size(), expected.size());
            double sum = 0;
            for (int y = 0; y < expected.height(); ++y) {
                // Format_RGB32 keeps each pixel in 32 bits, which is what allows a scan line to be
                // read as QRgb values.
                const QRgb* a = reinterpret_cast<const QRgb*>(exported.constScanLine(y));
                const QRgb* b = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
                for (int x = 0; x < expected.width(); ++x) {
                    const int dr = qRed(a[x]) - qRed(b[x]), dg = qGreen(a[x]) - qGreen(b[x]),
                              db = qBlue(a[x]) - qBlue(b[x]);
                    sum += dr * dr + dg * dg + db * db;
                }
            }
            const double mse = sum / (3.0 * expected.width() * expected.height());
            // Peak signal-to-noise ratio in dB, keeping the best candidate. The floor of 1e-9
            // avoids dividing by zero for identical pictures, which come out at about 138 dB. The
            // limit of 35 dB below means a mean squared error of about 20.6, or roughly 4.5 levels
            // out of 255.
            best = std::max(best, 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9)));
        }
        EXPECT_GE(best, 35.0) << "output frame " << p.outputFrame;
    }
}

// Splits that fall between frames: the export is as long as the edit to within one frame,
// however many slices it has (each slice rounding itself up made it a frame longer per cut).
TEST_F(ExportPipelineTest, SplitsBetweenFramesKeepTheEditedLength) {
    struct Case {
        const char* name;
        std::vector<ClipSlice> clips;
    };
    // The two split cases join up without gaps and last 2.35 s, or 70.5 frames, so no whole number
    // fits exactly. In "speeds" 1001 ms at 2x give 500.5 ms and 1350 ms at 0.5x give 2700 ms,
    // together 3200.5 ms or about 96 frames. `name` labels failures and also names the movie.
    const std::vector<Case> cases{
        {"one split", {ClipSlice(Duration(0), millis(1001)), ClipSlice(millis(1001), millis(2350))}},
        {"four splits",
         {ClipSlice(Duration(0), millis(501)), ClipSlice(millis(501), millis(1001)),
          ClipSlice(millis(1001), millis(1502)), ClipSlice(millis(1502), millis(2010)),
          ClipSlice(millis(2010), millis(2350))}},
        // Kept by time, each cut would be 16 frames long: 48 for 46.8.
        {"cuts", {ClipSlice(Duration(0), millis(520)), ClipSlice(millis(1000), millis(1520)),
                  ClipSlice(millis(2000), millis(2520))}},
        {"speeds", {ClipSlice(Duration(0), millis(1001), {.playbackSpeed = 2.0}),
                    ClipSlice(millis(1001), millis(2351), {.playbackSpeed = 0.5})}},
    };
    for (const Case& c : cases) {
        const QString movie = out(QString::fromLatin1(c.name).replace(' ', '_') + ".mp4");
        exportTo(recording_, movie, projectWith(c.clips));
        // The expected length comes from the engine's own sum over the slices in source order,
        // with their speeds applied.
        const double edited = slicedOutputSeconds(SourceOrderedClipList(c.clips));
        QProcess probe;
        // count_frames decodes the stream and counts what comes out, instead of trusting a number
        // in the container. csv=p=0 prints the bare count without a section name. If ffprobe
        // fails, toInt gives 0 and the check below fails.
        probe.start(QFileInfo(installedFfmpeg()).dir().filePath("ffprobe"),
                    {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                     "stream=nb_read_frames", "-of", "csv=p=0", movie});
        probe.waitForFinished(-1);
        const int frames = probe.readAllStandardOutput().trimmed().toInt();
        EXPECT_LE(std::abs(frames - edited * 30), 1.0) << c.name << ": " << frames << " frames for " << edited << " s";
        const Stream* audio = findStream(probeStreams(movie), "audio");
        ASSERT_TRUE(audio) << c.name;
        EXPECT_NEAR(audio->duration, edited, 0.05) << c.name;
    }
}

namespace {

// ffmpeg processes anywhere whose command line names `folder` (orphans included).
int ffmpegProcessesUsing(const QString& folder) {
    int count = 0;
    // /proc also holds directories that are not processes. They have no cmdline file and are
    // skipped, and so is a process that ends between the listing and the open.
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = cmdline.readAll();
        QFile stat("/proc/" + pid + "/stat");
        // In stat the state letter follows the command name in parentheses. A zombie has already
        // ended and merely waits to be reaped, so it does not count as running.
        const bool zombie = stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
        // Both words are needed: the export command names the folder too but is not ffmpeg, and an
        // ffmpeg working elsewhere belongs to somebody else.
        if (!zombie && text.contains("ffmpeg") && text.contains(folder.toUtf8())) ++count;
    }
    return count;
}

// A minute of recording, so that the export command is still busy when it gets its signal.
QString longRecording(const QString& folder) {
    // Both signal tests pass the suite's shared folder, so whichever runs first makes the
    // recording and the other reuses it.
    const QString path = QDir(folder).filePath("long.mp4");
    if (QFileInfo::exists(path)) return path;
    runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=60", "-c:v", "libx264", "-preset",
               "ultrafast", "-pix_fmt", "yuv420p", path});
    return path;
}

}  // namespace

// A killed export command leaves no ffmpeg behind, the destination untouched, and its hidden
// folder is swept by the next export into that folder.
TEST_F(ExportPipelineTest, KilledExportCommandLeavesNoFfmpegAndIsSweptLater) {
    // The command is found relative to the test output folder set at build time; cleanPath
    // resolves the "..". If it was not built, the test is skipped rather than failed.
    const QString tool = QDir::cleanPath(QUORVANE_TEST_OUTPUT_DIR "/../tools/quorvane_export/quorvane_export");
    if (!QFileInfo(tool).isExecutable()) GTEST_SKIP() << "export command not built";
    const QString video = work_.filePath("killed.mp4");
    // With a copy in work_, input and output both lie in the folder that ffmpegProcessesUsing
    // searches for, and other tests' processes stay out of the count.
    QFile::copy(longRecording(dir_->path()), video);
    QProcess command;
    command.start(tool, {video, out("killed-out.mp4"), "--resolution", "720p"});
    ASSERT_TRUE(command.waitForStarted());
    // Progress is printed to stderr. waitForReadyRead watches the current read channel, so without
    // this line it would wait for stdout.
    command.setReadChannel(QProcess::StandardError);
    // Kill it once it is exporting (its ffmpeg processes run).
    QByteArray err;
    while (!err.contains("progress 1") && command.waitForReadyRead(20000)) err += command.readAllStandardError();
    // The loop above also ends when the command exits or stays silent for 20 s; the text collected
    // so far then explains the failure.
    ASSERT_TRUE(err.contains("progress 1")) << err.toStdString();
    // Shows that there are processes to lose, without which the later count of 0 would prove
    // nothing.
    ASSERT_GT(ffmpegProcessesUsing(work_.path()), 0);
    ::kill(pid_t(command.processId()), SIGKILL);
    // SIGKILL cannot be caught, so the command had no chance to stop its ffmpeg processes or to
    // remove its folder.
    command.waitForFinished();
    // The orphans are not children of this test and cannot be waited for, so it polls for up to 10
    // s until they have gone.
    QDeadlineTimer deadline(10000);
    while (ffmpegProcessesUsing(work_.path()) > 0 && !deadline.hasExpired()) QCoreApplication::processEvents();
    EXPECT_EQ(ffmpegProcessesUsing(work_.path()), 0);
    EXPECT_FALSE(QFileInfo::exists(out("killed-out.mp4")));
    EXPECT_TRUE(hasExportFolder(work_.path()));  // the killed program's, until the next export

    // Another source and another file name: what the two exports share is the folder, and that is
    // enough for the sweep.
    exportTo(silent_, out("next.mp4"), projectWith({}));
    EXPECT_FALSE(hasExportFolder(work_.path()));
}

// SIGTERM to the export command cancels through the token: exit 130, nothing left.
TEST_F(ExportPipelineTest, TerminatedExportCommandCancels) {
    const QString tool = QDir::cleanPath(QUORVANE_TEST_OUTPUT_DIR "/../tools/quorvane_export/quorvane_export");
    if (!QFileInfo(tool).isExecutable()) GTEST_SKIP() << "export command not built";
    QProcess command;
    // The input stays in the shared folder; the output goes to work_, where the checks below look
    // for leftovers.
    command.start(tool, {longRecording(dir_->path()), out("term-out.mp4"), "--resolution", "720p"});
    ASSERT_TRUE(command.waitForStarted());
    command.setReadChannel(QProcess::StandardError);
    QByteArray err;
    while (!err.contains("progress 1") && command.waitForReadyRead(20000)) err += command.readAllStandardError();
    ASSERT_TRUE(err.contains("progress 1")) << err.toStdString();
    ::kill(pid_t(command.processId()), SIGTERM);
    // Unlike after SIGKILL, the command still has work to do here, so it gets up to 20 s to wind
    // down.
    ASSERT_TRUE(command.waitForFinished(20000));
    // The word "cancelled" may come in the last output, so the rest of stderr is read after the
    // command has ended.
    err += command.readAllStandardError();
    // A process that died from the signal would not report this code, so 130 shows that the
    // command handled SIGTERM and ended by itself.
    EXPECT_EQ(command.exitCode(), 130) << err.toStdString();
    EXPECT_TRUE(err.contains("cancelled"));
    EXPECT_FALSE(QFileInfo::exists(out("term-out.mp4")));
    EXPECT_FALSE(hasExportFolder(work_.path()));
    // Counted at once, without the polling of the test above: a cancelled command has to stop its
    // encoder before it exits.
    EXPECT_EQ(ffmpegProcessesUsing(work_.path()), 0);
}
