// The GIF export end to end on tiny lavfi recordings: real ffmpeg, the file read back, and the
// failure paths (cancel in pass 2, pass 1 dying, a cache over its limit).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "quorvane_engine/export/export_pipeline.h"
#include "quorvane_engine/export/gif_export_pipeline.h"
#include "quorvane_engine/tests/export_test_support.h"
#include "quorvane_engine/tests/ffmpeg_test_support.h"
#include "test_support/test_support.h"

using namespace quorvane;
using quorvane::testing::failureMessageOf;
using quorvane::testing::failureOf;
using quorvane::testing::ffmpegChildrenAfterReaping;
using quorvane::testing::installedFfmpeg;
using quorvane::testing::runFfmpeg;
using quorvane::testing::runTask;
using quorvane::testing::ScopedResolver;
using quorvane::testing::writeScript;

namespace {

// The size and rate are those both lavfi recordings are made with, so the pipelines are told the
// truth about their input.
RecordingMetadata metadata() { return RecordingMetadata(true, Timestamp{}, 320, 180, 30, std::nullopt, false); }

// An empty list stands for the whole recording. The padding of 20 on each side matters to the size
// checks: it turns the 320 x 180 picture into a 360 x 220 frame.
EditorProjectState projectWith(std::vector<ClipSlice> clips) {
    WindowFrame::Fields frame;
    frame.padding = EdgeInsets::all(20);
    return EditorProjectState().copyWith(
        {.timeline = Timeline::defaults().copyWith({.clips = std::move(clips)}), .windowFrame = WindowFrame(frame)});
}

ExportSettings gif(int fps = 10, CompressionTier tier = CompressionTier::web) {
    return ExportSettings({.format = ExportFormat::gif, .resolution = ExportResolution::r720p, .compression = tier,
                           .frameRate = fps});
}

// Finds leftover caches by their name prefix. Each test looks under its own temp root, so the
// folders of other runs cannot disturb the check.
QStringList cacheFolders(const QString& root) {
    return QDir(root).entryList({"quorvane_gif_cache_*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The two source recordings are encoded once and shared by the whole suite, read only. The output
// folder and the cache root are per test, because googletest builds a new fixture object for each
// one, so a file found there was left by that test.
class GifExportPipelineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        recording_ = dir_->filePath("rec.mp4");
        runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=2", "-c:v", "libx264", "-preset",
                   "ultrafast", "-pix_fmt", "yuv420p", recording_});
        // Dark, with a white picture from 2.0 s to 2.2 s: the marked frames.
        flash_ = dir_->filePath("flash.mp4");
        // At 30 fps the limits 1.99 and 2.19 fall between frame times, so rounding cannot add or
        // lose a white frame: frame 60 (2.000 s) is the first and frame 65 (2.167 s) the last.
        runFfmpeg({"-f", "lavfi", "-i",
                   "color=c=0x202020:size=320x180:rate=30:duration=4,"
                   "drawbox=x=0:y=0:w=320:h=180:color=white:t=fill:enable='between(t,1.99,2.19)'",
                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", flash_});
    }
    // Deleting the QTemporaryDir removes the recordings with it. The pointer is cleared so that a
    // repeated run of the suite starts from a clean set-up.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    QString out(const QString& name) const { return work_.filePath(name); }

    // Always exports recording_. The temp root has to be set before run(), or the
    // cacheFolders(temp_.path()) checks would look in a folder the pipeline never used.
    GifExportPipeline pipeline(const QString& destination, const EditorProjectState& project,
                               ExportSettings settings = gif()) {
        GifExportPipeline p(recording_, destination, metadata(), std::nullopt, project, settings, nullptr, nullptr);
        p.setTempRoot(temp_.path());
        return p;
    }

    // Held by pointer so that the folder is made in SetUpTestSuite, not during static
    // initialisation before main.
    static inline QTemporaryDir* dir_ = nullptr;
    static inline QString recording_;
    static inline QString flash_;
    // Outputs and caches have separate folders, so a test can list work_ and expect nothing but
    // its own destination file.
    QTemporaryDir work_;
    QTemporaryDir temp_;
};

}  // namespace

TEST_F(GifExportPipelineTest, ExportsALoopingGifOfTheEdit) {
    std::vector<double> progress;
    // One second taken from inside the recording: at 10 fps that gives the 10 frames counted
    // below, and it leaves half a second of frames before the slice to skip.
    GifExportPipeline p = pipeline(out("clip.gif"), projectWith({ClipSlice(fromSeconds(0.5), fromSeconds(1.5))}));
    const ExportPerfSummary summary = runTask(p.run(CancelToken(), [&](double v) { progress.push_back(v); }));

    QFile file(out("clip.gif"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("GIF89a"));
    const qsizetype netscape = bytes.indexOf("NETSCAPE2.0");
    ASSERT_GE(netscape, 0);
    // The loop count follows the 11 characters of the identifier; zero means loop forever. The
    // explicit length of 5 is needed because the data holds zero bytes, at which a plain C string
    // would end.
    EXPECT_EQ(bytes.mid(netscape + 11, 5), QByteArray("\x03\x01\x00\x00\x00", 5));
    QProcess probe;
    // With -count_frames ffprobe decodes the stream and counts what it really gets, instead of
    // trusting a number from the header.
    probe.start(FfmpegResolver::probePathFor(installedFfmpeg()),
                {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                 "stream=width,height,nb_read_frames", "-of", "default=nw=1", out("clip.gif")});
    ASSERT_TRUE(probe.waitForFinished(-1));
    const QString streams = QString::fromUtf8(probe.readAllStandardOutput());
    // The padded frame is 360 x 220. Scaled to a height of 720 its width is 720 * 360 / 220 =
    // 1178.2, so 1178.
    EXPECT_TRUE(streams.contains("width=1178")) << streams.toStdString();
    EXPECT_TRUE(streams.contains("height=720")) << streams.toStdString();
    EXPECT_TRUE(streams.contains("nb_read_frames=10")) << streams.toStdString();

    EXPECT_EQ(summary.outputCodec, "gif");
    // The length of the slice, not of the two-second recording.
    EXPECT_DOUBLE_EQ(summary.inputDuration, 1.0);
    EXPECT_EQ(summary.outputBytes, bytes.size());
    EXPECT_EQ(summary.decodeMsPerFrame, 0);
    EXPECT_TRUE(summary.warnings.isEmpty());
    // Frames before the slice were advanced, not composed.
    EXPECT_GE(summary.skippedFrames, 3);

    ASSERT_FALSE(progress.empty());
    // Equal neighbours are allowed; only a step backwards fails.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1.0);
    // Pass 1 reports up to 0.5 and pass 2 the rest. The first value above 0.5 must not be the
    // first value of all, which shows that pass 1 reported too.
    const auto firstPass2 = std::find_if(progress.begin(), progress.end(), [](double v) { return v > 0.5; });
    ASSERT_NE(firstPass2, progress.begin());
    EXPECT_DOUBLE_EQ(*firstPass2, 0.5 + 0.5 / 10);  // pass 2 starts one frame in
    EXPECT_TRUE(cacheFolders(temp_.path()).isEmpty());
    EXPECT_EQ(ffmpegChildrenAfterReaping(), 0);
}

TEST_F(GifExportPipelineTest, CancelInPass2DeletesThePartialGifAndTheCache) {
    // A file already stands at the destination, so the test can tell whether a cancelled export
    // replaces or damages it.
    QFile old(out("dest.gif"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("previous export");
    old.close();
    CancelToken token;
    GifExportPipeline p = pipeline(out("dest.gif"), projectWith({ClipSlice(Duration(0), fromSeconds(1))}));
    bool cancelledInPass2 = false;
    const std::exception_ptr error = failureOf(p.run(token, [&](double v) {
        // Only values above 0.5 belong to pass 2. The isCancelled() check makes the cancel happen
        // once, even if more progress arrives afterwards.
        if (v > 0.5 && !token.isCancelled()) {
            cancelledInPass2 = true;
            token.cancel();
        }
    }));
    // Without this check, a run that failed before pass 2 would go on to the checks below without
    // having tested the cancel there.
    ASSERT_TRUE(cancelledInPass2);
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), ExportCancelledException);
    EXPECT_EQ(ffmpegChildrenAfterReaping(), 0);
    QFile kept(out("dest.gif"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "previous export");
    EXPECT_TRUE(cacheFolders(temp_.path()).isEmpty());
    // Hidden files are listed as well, so a partial GIF under a dot name would also be caught.
    EXPECT_EQ(QDir(work_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"dest.gif"});
}

TEST_F(GifExportPipelineTest, Pass1DyingWhileFramesAreWrittenFailsWithItsOwnMessage) {
    const QString real = installedFfmpeg();
    const QString bin = work_.filePath("bin");
    QDir().mkpath(bin);
    // The probe's path is derived from that of ffmpeg, so the real ffprobe is linked next to the
    // script that replaces ffmpeg.
    QFile::link(QFileInfo(real).dir().filePath("ffprobe"), bin + "/ffprobe");
    // Pass 1 reads a little of its input and dies; the decoder is the real ffmpeg.
    writeScript(bin, "ffmpeg",
                QStringLiteral("case \"$*\" in *gifcache*) head -c 1000 >/dev/null; echo boom >&2; exit 3;; esac\n"
                               "exec %1 \"$@\"")
                    .arg(real));
    // From here to the end of the test the script is the ffmpeg in use. Only a command line that
    // contains "gifcache" takes the failing branch; any other call is handed to the real ffmpeg
    // with its arguments unchanged.
    ScopedResolver resolver(ScopedResolver::bundled(bin + "/ffmpeg"));
    GifExportPipeline p = pipeline(out("dead.gif"), projectWith({}));
    // The frame writer also loses its reader when pass 1 dies. The message has to carry the exit
    // code and stderr of pass 1, since those tell the cause.
    EXPECT_EQ(failureMessageOf(p.run(CancelToken())), "GIF pass 1 (palettegen) exited 3: boom");
    EXPECT_FALSE(QFileInfo::exists(out("dead.gif")));
    EXPECT_TRUE(cacheFolders(temp_.path()).isEmpty());
    EXPECT_EQ(ffmpegChildrenAfterReaping(), 0);
}

TEST_F(GifExportPipelineTest, RefusedSettingsAndACacheOverItsLimit) {
    // The constructor itself refuses the settings, so no run() is needed. Default ExportSettings
    // are not GIF settings.
    try {
        GifExportPipeline(recording_, out("x.gif"), metadata(), std::nullopt, projectWith({}), ExportSettings(),
                          nullptr, nullptr);
        FAIL() << "MP4 settings were accepted";
    } catch (const ExportArgumentError& e) {
        EXPECT_EQ(e.name(), "settings.format");
        EXPECT_STREQ(e.what(), "GifExportPipeline requires ExportFormat.gif");
    }
    EXPECT_THROW(GifExportPipeline(recording_, out("x.gif"), metadata(), std::nullopt, projectWith({}),
                                   gif().copyWith({.frameRate = 0}), nullptr, nullptr),
                 ExportArgumentError);

    // A limit below the headroom of one 1178 x 720 frame fails before pass 1 starts.
    GifExportPipeline p = pipeline(out("big.gif"), projectWith({}));
    // 4,194,304 bytes. The expected text is built from the same headroomFor() the code offers, so
    // it follows a change of the headroom as long as one frame still needs more than this limit.
    p.setMaxCacheBytes(4 * 1048576);
    EXPECT_EQ(failureMessageOf(p.run(CancelToken())),
              GifCacheLimitExceededException::describe(gif_cache::headroomFor(1178, 720), 4 * 1048576));
    EXPECT_FALSE(QFileInfo::exists(out("big.gif")));
    EXPECT_TRUE(cacheFolders(temp_.path()).isEmpty());
    EXPECT_EQ(ffmpegChildrenAfterReaping(), 0);
}

namespace {

// The frames of an output as a player decodes them: the time and the mean brightness of each.
struct DecodedFrames {
    // In seconds, as ffprobe prints them. The list is filled by a different process than
    // brightness, so the two sizes are compared separately.
    std::vector<double> times;
    // One byte per frame, to be read as quint8: where char is signed, a white 255 would otherwise
    // compare as -1 and count as darkest.
    QByteArray brightness;

    // The first frame clearly brighter than the darkest.
    qsizetype firstBright() const {
        const auto [lo, hi] = std::minmax_element(brightness.begin(), brightness.end(),
                                                  [](char a, char b) { return quint8(a) < quint8(b); });
        // The bar lies halfway between the extremes: with 30 and 230 it is 130. A spread of 40 or
        // less counts as no flash at all, so small coding differences give -1 and not a random
        // frame.
        const int middle = (quint8(*lo) + quint8(*hi)) / 2;
        for (qsizetype i = 0; i < brightness.size(); ++i) {
            if (quint8(brightness[i]) > middle && quint8(*hi) - quint8(*lo) > 40) {
                return i;
            }
        }
        return -1;
    }
};

DecodedFrames decodedFrames(const QString& file) {
    DecodedFrames frames;
    QProcess times;
    // csv=p=0 prints the bare time of each frame on its own line; the empty piece after the last
    // newline is skipped below.
    times.start(FfmpegResolver::probePathFor(installedFfmpeg()),
                {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "csv=p=0", file});
    times.waitForFinished(-1);
    for (const QByteArray& line : times.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty()) {
            frames.times.push_back(line.trimmed().toDouble());
        }
    }
    QProcess means;
    // Area scaling to 1 x 1 averages the whole picture, and gray raw video then gives exactly one
    // byte per frame. Passthrough stops ffmpeg from repeating or dropping frames to even out the
    // rate, which would break the match between byte index and frame.
    means.start(installedFfmpeg(), {"-v", "error", "-i", file, "-vf", "scale=1:1:flags=area,format=gray",
                                    "-fps_mode", "passthrough", "-f", "rawvideo", "-"});
    means.waitForFinished(-1);
    frames.brightness = means.readAllStandardOutput();
    return frames;
}

}  // namespace

// The GIF shows the MP4's frames at the GIF's rate: as many, and the marked picture at the same
// frame and time, whatever the cuts and speeds before it.
TEST_F(GifExportPipelineTest, FramesAndTimesAreTheMp4sAtTheSameRate) {
    struct Case {
        const char* name;
        std::vector<ClipSlice> clips;
        std::optional<GifCacheCodec> codec = std::nullopt;  // none: the pipeline's choice
        int paletteStep = 0;
    };
    // The speed shortens or stretches the slice in the output: 0 to 1.6 s at 2.0 takes 0.8 s.
    const auto sped = [](double from, double to, double speed) {
        return ClipSlice(fromSeconds(from), fromSeconds(to)).copyWith({.playbackSpeed = speed});
    };
    // Each edit moves the flash at 2.0 s elsewhere in the output: it stays at 2.0 s for the whole
    // recording, and comes at 1.05 + 0.48 = 1.53 s after the cuts, 0.8 + 0.4 = 1.2 s after the 2x
    // slice and 1.6 + 1.0 = 2.6 s after the 0.5x slice.
    const std::vector<Case> cases{
        {"whole", {}},
        {"cuts between frames", {ClipSlice(fromSeconds(0), fromSeconds(1.05)), ClipSlice(fromSeconds(1.52), fromSeconds(3.3))}},
        {"2x slice", {sped(0, 1.6, 2.0), ClipSlice(fromSeconds(1.6), fromSeconds(4))}},
        {"0.5x slice", {sped(0.2, 1.0, 0.5), ClipSlice(fromSeconds(1.0), fromSeconds(3))}},
        // Neither the cache's codec nor the frames the palette counts move a frame.
        {"2x slice, utvideo cache, palette of every 2nd frame",
         {sped(0, 1.6, 2.0), ClipSlice(fromSeconds(1.6), fromSeconds(4))}, GifCacheCodec::utvideo, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EditorProjectState project = projectWith(c.clips);
        // The MP4 of the same project at the same 10 fps is the reference, so no frame number has
        // to be written down for a case.
        ExportPipeline mp4(flash_, out("edit.mp4"), metadata(), std::nullopt, project,
                           ExportSettings({.resolution = ExportResolution::r720p, .frameRate = 10}), nullptr, nullptr);
        runTask(mp4.run(CancelToken()));
        GifExportPipeline gifExport(flash_, out("edit.gif"), metadata(), std::nullopt, project, gif(10), nullptr,
                                    nullptr);
        gifExport.setTempRoot(temp_.path());
        if (c.codec) {
            gifExport.setCacheCodec(*c.codec);
        }
        gifExport.setPaletteStep(c.paletteStep);
        runTask(gifExport.run(CancelToken()));
        // With no codec set, the pipeline is expected to have chosen raw.
        EXPECT_EQ(gifExport.lastPassTimes().codec, c.codec.value_or(GifCacheCodec::raw));

        const DecodedFrames movie = decodedFrames(out("edit.mp4"));
        const DecodedFrames picture = decodedFrames(out("edit.gif"));
        EXPECT_EQ(picture.times.size(), movie.times.size());
        EXPECT_EQ(picture.brightness.size(), movie.brightness.size());
        const qsizetype marked = movie.firstBright();
        // A result of -1 means that no flash was found. Two outputs without one would agree with
        // each other, so this has to be ruled out before they are compared.
        ASSERT_GT(marked, 0);
        EXPECT_EQ(picture.firstBright(), marked);
        ASSERT_LT(std::size_t(marked), std::min(movie.times.size(), picture.times.size()));
        // Times are taken from each file's first frame, so a different start offset does not
        // count. GIF delays are whole hundredths of a second, hence a tolerance just above 0.01.
        EXPECT_NEAR(picture.times[marked] - picture.times[0], movie.times[marked] - movie.times[0], 0.011);
    }
    EXPECT_TRUE(cacheFolders(temp_.path()).isEmpty());
    EXPECT_EQ(ffmpegChildrenAfterReaping(), 0);
}
