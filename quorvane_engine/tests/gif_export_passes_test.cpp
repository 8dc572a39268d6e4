/*
 * Covers the two ffmpeg passes of a GIF export: pass 1 turns raw frames into a lossless cache and
 * a palette, pass 2 draws the GIF from both. The first tests compare filter graphs, argument
 * lists, codec choice, part sizes and progress values as plain data. The later ones run ffmpeg on
 * painted frames, read the finished GIF back, and check that a GIF joined from parts plays like
 * one made whole. Those need ffmpeg and its probe program installed.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include "quorvane_engine/export/gif_cache_directory.h"
#include "quorvane_engine/export/gif_export_passes.h"
#include "quorvane_engine/tests/ffmpeg_test_support.h"
#include "test_support/test_support.h"

using namespace quorvane;

TEST(GifExportPasses, TierPalettes) {
    // Each tier sets the number of palette colours and the dither text that pass 2 puts into its
    // paletteuse filter.
    EXPECT_EQ(GifPaletteSettings::forTier(CompressionTier::studio), (GifPaletteSettings{256, "sierra2_4a"}));
    EXPECT_EQ(GifPaletteSettings::forTier(CompressionTier::socialMedia), (GifPaletteSettings{192, "sierra2_4a"}));
    EXPECT_EQ(GifPaletteSettings::forTier(CompressionTier::web), (GifPaletteSettings{128, "bayer:bayer_scale=3"}));
    EXPECT_EQ(GifPaletteSettings::forTier(CompressionTier::webLow), (GifPaletteSettings{64, "none"}));
}

TEST(GifExportPasses, Pass1GraphsAndArguments) {
    const QString slices = "[0:v]trim=start_frame=0:end_frame=60,setpts=PTS-STARTPTS[v0];[v0]concat=n=1:v=1:a=0[outv]";
    // The MP4 export's resampling and frame cap come before the fit.
    const QString fitted = buildGifFittedGraph(slices, 1280, 720, 30, 60);
    // tpad repeats the last frame and trim cuts at 60, so a short stream still gives exactly 60
    // frames. The scale keeps the picture's shape inside 1280x720 and pad centres it on black.
    EXPECT_EQ(fitted, slices + ";[outv]fps=30:eof_action=pass,tpad=stop_mode=clone:stop=60,trim=end_frame=60,scale=1280:720:"
                               "force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2:color=black,"
                               "setsar=1[outv_scaled]");
    const GifPaletteSettings web = GifPaletteSettings::forTier(CompressionTier::web);
    // A filter output can be read only once, so the frames are split when both the cache and the
    // palette need them. The labels [gifcache] and [outpal] must match the -map arguments checked
    // further down.
    EXPECT_EQ(buildGifPass1FilterComplex("F", GifPass1Outputs::cacheAndPalette, web),
              "F;[outv_scaled]split=2[gifcache][palin];[palin]palettegen=max_colors=128:stats_mode=full[outpal]");
    // With one reader no split is needed; the null filter passes the frames on under the label
    // that the output maps.
    EXPECT_EQ(buildGifPass1FilterComplex("F", GifPass1Outputs::cache, web), "F;[outv_scaled]null[gifcache]");
    EXPECT_EQ(buildGifPass1FilterComplex("F", GifPass1Outputs::palette, {64, "none"}),
              "F;[outv_scaled]palettegen=max_colors=64:stats_mode=full[outpal]");
    // Here the palette is left to another process, so the second branch ends as raw frames in
    // [gifraw].
    EXPECT_EQ(buildGifPass1FilterComplex("F", GifPass1Outputs::cacheAndFrames, web),
              "F;[outv_scaled]split=2[gifcache][gifraw]");
    // Every n-th frame for the palette: only those reach palettegen or the palette process.
    EXPECT_EQ(buildGifPass1FilterComplex("F", GifPass1Outputs::cacheAndPalette, web, 3),
              "F;[outv_scaled]split=2[gifcache][palin];[palin]framestep=3,palettegen=max_colors=128:stats_mode=full"
              "[outpal]");
    // A step puts a filter between split and output, so the branch gets the extra label [palin].
    EXPECT_EQ(buildGifPass1FilterComplex("F", GifPass1Outputs::cacheAndFrames, web, 3),
              "F;[outv_scaled]split=2[gifcache][palin];[palin]framestep=3[gifraw]");
    // The cache needs every frame, so the palette's step has no effect on it.
    EXPECT_EQ(buildGifPass1FilterComplex("F", GifPass1Outputs::cache, web, 3), "F;[outv_scaled]null[gifcache]");
    // Half-size frames for the palette, their pixels picked rather than blended.
    EXPECT_EQ(buildGifPass1FilterComplex("F", GifPass1Outputs::cacheAndFrames, web, 3, {847, 540}),
              "F;[outv_scaled]split=2[gifcache][palin];[palin]framestep=3,scale=847:540:flags=neighbor[gifraw]");
    // A step of 1 adds no framestep, leaving the scale as the only filter in the branch.
    EXPECT_EQ(buildGifPass1FilterComplex("F", GifPass1Outputs::cacheAndFrames, web, 1, {847, 540}),
              "F;[outv_scaled]split=2[gifcache][palin];[palin]scale=847:540:flags=neighbor[gifraw]");
    EXPECT_EQ(buildGifPass1FilterComplex("F", GifPass1Outputs::palette, web, 1, {847, 540}),
              "F;[outv_scaled]scale=847:540:flags=neighbor,palettegen=max_colors=128:stats_mode=full[outpal]");
    EXPECT_EQ(gifPaletteStatisticsSize({1694, 1080}), QSize(847, 540));
    // Half of 1695 is rounded down to 847, and half of 1 would be 0, so a side never goes below 1.
    EXPECT_EQ(gifPaletteStatisticsSize({1695, 1}), QSize(847, 1));

    // One part: a plain Matroska file; several: the segment muxer, a part at each start.
    EXPECT_EQ(gifCacheOutputArguments(GifCacheCodec::ffvhuff, "/tmp/c/composed_%03d.mkv", {}),
              (QStringList{"-map", "[gifcache]", "-c:v", "ffvhuff", "-pix_fmt", "bgra", "-f", "matroska",
                           "file:/tmp/c/composed_000.mkv"}));
    // Raw frames go into NUT, which takes raw RGB.
    EXPECT_EQ(gifCacheOutputArguments(GifCacheCodec::raw, "/tmp/c/composed_%03d.mkv", {5}),
              (QStringList{"-map", "[gifcache]", "-c:v", "rawvideo", "-pix_fmt", "bgr24", "-f", "segment",
                           "-segment_format", "nut", "-segment_frames", "5", "-reset_timestamps", "1",
                           "file:/tmp/c/composed_%03d.mkv"}));
    // Starts 10 and 20 make three parts. The segment muxer cuts at key frames, and -g 1 makes
    // every ffv1 frame one, so each cut falls on the wanted frame. Resetting the timestamps lets
    // each part begin near time zero.
    const QStringList parts = gifCacheOutputArguments(GifCacheCodec::ffv1, "/tmp/c/composed_%03d.mkv", {10, 20});
    EXPECT_EQ(parts, (QStringList{"-map", "[gifcache]", "-c:v", "ffv1", "-level", "3", "-g", "1", "-slices", "16",
                                  "-threads", "0", "-pix_fmt", "bgra", "-f", "segment", "-segment_format", "matroska",
                                  "-segment_frames", "10,20", "-reset_timestamps", "1",
                                  "file:/tmp/c/composed_%03d.mkv"}));

    // Raw video has no header, so pixel format, size and rate must stand before the -i they
    // describe.
    const QStringList input{"-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", "1920x1080",
                            "-r", "15", "-i", "-"};
    const QStringList withGraph = input + QStringList{"-filter_complex", "G"} + parts;
    // ffmpeg applies options to the output file that follows them, so the cache's arguments stay
    // together and the palette's map comes after the cache file.
    EXPECT_EQ(gifPass1Arguments({1920, 1080}, 15, "G", parts, "/tmp/c/palette.png"),
              withGraph + QStringList({"-map", "[outpal]", "-frames:v", "1", "file:/tmp/c/palette.png"}));
    EXPECT_EQ(gifPass1CacheArguments({1920, 1080}, 15, "G", parts), withGraph);
    // The frames for the palette leave through standard output, in the raw bgra form that the
    // palette process takes on its standard input.
    EXPECT_EQ(gifPass1ChainedCacheArguments({1920, 1080}, 15, "G", parts),
              withGraph + QStringList({"-map", "[gifraw]", "-f", "rawvideo", "-pix_fmt", "bgra", "pipe:1"}));
    EXPECT_EQ(gifChainedPaletteArguments({640, 360}, 15, web, "/tmp/c/palette.png"),
              (QStringList{"-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", "640x360", "-r",
                           "15", "-i", "-", "-filter_complex",
                           "[0:v]palettegen=max_colors=128:stats_mode=full[outpal]", "-map", "[outpal]",
                           "-frames:v", "1", "file:/tmp/c/palette.png"}));

    // A relative name becomes an absolute file: URL; a name such as "http:x" stays a file.
    const QStringList pass2 = gifPass2Arguments("/tmp/c/composed.mkv", "/tmp/c/palette.png", "bayer:bayer_scale=3",
                                                "http:out.gif");
    // Stops the test on a wrong length, so a missing argument is reported before the long
    // comparison.
    ASSERT_EQ(pass2.size(), 17);
    // The -loop 0 makes the GIF repeat without end, and -progress pipe:1 sends the out_time_us
    // lines that GifProgress reads.
    EXPECT_EQ(pass2, (QStringList{"-loglevel", "error", "-y", "-i", "file:/tmp/c/composed.mkv", "-i",
                                  "file:/tmp/c/palette.png", "-filter_complex",
                                  "[0:v][1:v]paletteuse=dither=bayer:bayer_scale=3:diff_mode=rectangle[gifout]",
                                  "-map", "[gifout]", "-loop", "0", "-progress", "pipe:1", "-nostats",
                                  "file:" + QDir::current().absoluteFilePath("http:out.gif")}));
    // Only where a pixel's colour depends on nothing but its value and place is the rest kept.
    EXPECT_EQ(gifPass2Arguments("c.mkv", "p.png", "none", "o.gif")[8],
              "[0:v][1:v]paletteuse=dither=none:diff_mode=rectangle[gifout]");
    // sierra2_4a passes each pixel's error on to its neighbours, so redrawing only the changed
    // rectangle could give other colours; diff_mode is left out.
    EXPECT_EQ(gifPass2Arguments("c.mkv", "p.png", "sierra2_4a", "o.gif")[8],
              "[0:v][1:v]paletteuse=dither=sierra2_4a[gifout]");
}

TEST(GifExportPasses, PaletteFramesAndCacheCodecByLength) {
    struct StepCase {
        std::int64_t frames;
        int step;
    };
    // The expected steps equal the frame count divided by 100 and rounded down, at least 1 and at
    // most kMaxPaletteStep: 199 gives 1, 200 gives 2.
    for (const StepCase& c : {StepCase{0, 1}, StepCase{150, 1}, StepCase{199, 1}, StepCase{200, 2},
                              StepCase{300, 3}, StepCase{100000, kMaxPaletteStep}}) {
        EXPECT_EQ(gifPaletteStep(c.frames), c.step) << c.frames;
    }
    // Raw while the frames and one more frame's headroom fit in the limit.
    const std::int64_t frame = 1694 * 1080 * 3;
    // Filled exactly by 300 frames and the headroom, so frame 301 is the first that forces the
    // compressed codec.
    const std::int64_t limit = 300 * frame + gif_cache::headroomFor(1694, 1080);
    EXPECT_EQ(gifCacheCodecFor(300, 1694, 1080, limit), GifCacheCodec::raw);
    EXPECT_EQ(gifCacheCodecFor(301, 1694, 1080, limit), GifCacheCodec::utvideo);
    EXPECT_EQ(gifCacheCodecFor(300, 1694, 1080, gif_cache::kMaxCacheBytes), GifCacheCodec::raw);
    // A minute at 30 frames a second is 1800 frames, about 9.9 GB raw, against about 1.6 GB for
    // the 300 above.
    EXPECT_EQ(gifCacheCodecFor(30 * 60, 1694, 1080, gif_cache::kMaxCacheBytes), GifCacheCodec::utvideo);
}

TEST(GifExportPasses, PartsOfTheFrames) {
    struct Case {
        std::int64_t frames;
        int cores;
        int parts;
        std::vector<std::int64_t> starts;
    };
    // The counts equal the smallest of the cores, 16 and frames / 20 rounded down, but at least 1:
    // 300 frames allow 15 parts, so 8 cores give 8. Part i starts at frames * i / parts, rounded
    // down: 300 * 1 / 8 is 37 and 300 * 3 / 8 is 112.
    for (const Case& c : std::vector<Case>{
             {0, 8, 1, {}},
             {39, 8, 1, {}},            // too short to share
             {40, 8, 2, {20}},
             {300, 8, 8, {37, 75, 112, 150, 187, 225, 262}},
             {300, 2, 2, {150}},
             {300, 1, 1, {}},
             {100000, 64, 16, {}},      // at most 16 parts (starts not checked)
         }) {
        const int parts = gifPartCount(c.frames, c.cores);
        EXPECT_EQ(parts, c.parts) << c.frames << " frames on " << c.cores;
        if (c.frames < 100000) {
            EXPECT_EQ(gifPartStarts(c.frames, parts), c.starts) << c.frames << " frames on " << c.cores;
        }
    }
    // Rounding 3 * i / 8 down for i from 1 to 7 gives 0, 0, 1, 1, 1, 2, 2; without the zeros and
    // repeats, 1 and 2 remain.
    EXPECT_EQ(gifPartStarts(3, 8), (std::vector<std::int64_t>{1, 2}));  // never an empty part
}

TEST(GifExportPasses, ProgressNeverGoesBack) {
    std::vector<double> seen;
    GifProgress progress([&seen](double v) { seen.push_back(v); });
    // Pass 1 fills the first half of the scale, so 0.2 is reported as 0.1.
    progress.pass1(0.2);
    progress.pass1(0.1);   // an earlier time: the highest value is repeated
    progress.pass1(1.4);   // beyond the end: at most 0.5
    EXPECT_EQ(progress.last(), 0.5);
    progress.pass2Started(300);
    // Starting pass 2 already counts as one of the 300 frames, each worth 0.5 / 300.
    EXPECT_EQ(progress.last(), 0.5 + 0.5 / 300);
    // Neither this line nor the next holds a usable time, so the callback is not called for them.
    progress.pass2Line("frame=12", 10'000'000);
    progress.pass2Line("out_time_us=N/A", 10'000'000);
    progress.pass2Line("out_time_us=5000000", 0);  // no total: ignored
    // Half of the 10 seconds is done: 0.5 + 0.5 * 0.5 = 0.75.
    progress.pass2Line("out_time_us=5000000", 10'000'000);
    EXPECT_DOUBLE_EQ(progress.last(), 0.75);
    // A negative time still reports, but repeats 0.75; the next line is past the end and is held
    // at 1.
    progress.pass2Line("out_time_us=-100", 10'000'000);
    progress.pass2Line("out_time_us=99000000", 10'000'000);
    EXPECT_EQ(progress.last(), 1.0);
    progress.finished();
    EXPECT_EQ(seen.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Eight reports: three from pass 1, one from the start of pass 2, three from its time lines
    // and one from finished. The ignored lines left no entry.
    EXPECT_EQ(seen, (std::vector<double>{0.1, 0.1, 0.5, 0.5 + 0.5 / 300, 0.75, 0.75, 1.0, 1.0}));

    // Also shows that a missing callback is allowed.
    GifProgress start(nullptr);
    // One frame by the sum above would give 0.5 + 0.5 = 1.0, as if the export were over, so the
    // value stops at 0.75.
    start.pass2Started(1);  // fewer than two frames expected: 0.75
    EXPECT_EQ(start.last(), 0.75);
}

namespace {

// Painted frames as the compositor hands them over: bgra bytes of a premultiplied image.
QByteArray paintedFrames(int width, int height, int count) {
    QByteArray all;
    for (int i = 0; i < count; ++i) {
        QImage frame(width, height, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&frame);
        QLinearGradient sky(0, 0, width, height);
        sky.setColorAt(0, QColor(20, 40, 120));
        sky.setColorAt(0.5, QColor(200, 90, 160));
        sky.setColorAt(1, QColor(250, 220, 120));
        // A new QImage holds undefined pixels; the opaque gradient covers all of them, so each run
        // paints the same bytes.
        p.fillRect(frame.rect(), sky);
        p.setBrush(QColor(40, 200, 90));
        p.setPen(Qt::NoPen);
        // The circle moves right with each frame, so no two frames are alike: at width 160 and 12
        // frames its centre goes from 10 to about 138.
        p.drawEllipse(QPointF(10 + i * (width - 20.0) / count, height / 2.0), height / 5.0, height / 5.0);
        // Painting must be finished before the bytes are read.
        p.end();
        // At four bytes a pixel the rows have no padding, so the frames can follow each other
        // directly; a 160x90 frame adds 57600 bytes.
        all.append(reinterpret_cast<const char*>(frame.constBits()), frame.sizeInBytes());
    }
    return all;
}

}  // namespace

TEST(GifExportPasses, TwoPassesMakeALoopingGif) {
    QTemporaryDir dir;
    const QString ffmpeg = quorvane::testing::installedFfmpeg();
    const int w = 160, h = 90, fps = 30, frames = 12;
    const QByteArray input = paintedFrames(w, h, frames);
    // The two dithering kinds end to end; the tiers' values are checked above.
    for (CompressionTier tier : {CompressionTier::studio, CompressionTier::web}) {
        const QString name = QString::fromStdString(compressionTierNames.nameString(tier));
        const GifPaletteSettings palette = GifPaletteSettings::forTier(tier);
        // Must match what the pattern given to pass 1 below becomes for its only part.
        const QString cache = dir.filePath(name + "-composed_000.mkv");
        const QString paletteFile = dir.filePath(name + "-palette.png");
        const QString gif = dir.filePath(name + ".gif");
        // The edit keeps frames 2 to 11 of the 12.
        const QString slices = "[0:v]trim=start_frame=2:end_frame=12,setpts=PTS-STARTPTS[outv]";
        // The limit of 10 is the number of frames the trim leaves, so nothing is repeated or cut.
        const QString graph = buildGifPass1FilterComplex(buildGifFittedGraph(slices, w, h, fps, 10),
                                                         GifPass1Outputs::cacheAndPalette, palette);
        QProcess pass1;
        pass1.start(ffmpeg, gifPass1Arguments({w, h}, fps, graph,
                                              gifCacheOutputArguments(GifCacheCodec::ffvhuff,
                                                                      dir.filePath(name + "-composed_%03d.mkv"), {}),
                                              paletteFile));
        ASSERT_TRUE(pass1.waitForStarted());
        pass1.write(input);
        // ffmpeg reads until its input ends, so without this it would wait for more frames and
        // never exit.
        pass1.closeWriteChannel();
        ASSERT_TRUE(pass1.waitForFinished(-1));
        ASSERT_EQ(pass1.exitCode(), 0) << pass1.readAllStandardError().toStdString();
        // The palette picture has 256 places for both tiers, also where web uses at most 128
        // colours.
        EXPECT_EQ(QImage(paletteFile).size(), QSize(16, 16));

        QProcess pass2;
        pass2.start(ffmpeg, gifPass2Arguments(cache, paletteFile, palette.dither, gif));
        ASSERT_TRUE(pass2.waitForFinished(-1));
        ASSERT_EQ(pass2.exitCode(), 0) << pass2.readAllStandardError().toStdString();
        EXPECT_TRUE(pass2.readAllStandardOutput().contains("out_time_us="));

        QFile file(gif);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_TRUE(bytes.startsWith("GIF89a"));
        // Loops for ever: the application extension with a loop count of 0.
        const qsizetype netscape = bytes.indexOf("NETSCAPE2.0");
        ASSERT_GE(netscape, 0) << name.toStdString();
        // The name is 11 bytes long. After it come the block size 3, a 1, the loop count in two
        // bytes and a closing 0. The length 5 is given because the text contains zero bytes.
        EXPECT_EQ(bytes.mid(netscape + 11, 5), QByteArray("\x03\x01\x00\x00\x00", 5));

        QProcess probe;
        // -count_frames decodes the stream and counts what comes out, so the 10 frames are really
        // there and not just announced.
        probe.start(FfmpegResolver::probePathFor(ffmpeg),
                    {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                     "stream=width,height,nb_read_frames", "-of", "default=nw=1", gif});
        ASSERT_TRUE(probe.waitForFinished(-1));
        const QString out = QString::fromUtf8(probe.readAllStandardOutput());
        EXPECT_TRUE(out.contains("width=160")) << out.toStdString();
        EXPECT_TRUE(out.contains("height=90")) << out.toStdString();
        EXPECT_TRUE(out.contains("nb_read_frames=10")) << out.toStdString();

        // One frame of each tier to look at: ordered dither for web, error diffusion for studio.
        quorvane::testing::runFfmpeg({"-i", gif, "-vf", "select=eq(n\\,4),scale=iw*4:ih*4:flags=neighbor",
                                      "-frames:v", "1",
                                      quorvane::testing::outputDir() + "/gif-tier-" + name + ".png"});
    }
}

namespace {

// What a player sees of a GIF: each frame's picture and its time and length.
QString framesOf(const QString& gif) {
    QProcess md5;
    // framemd5 gives one hash per decoded frame, so two files packed differently compare equal if
    // they show the same pictures.
    md5.start(quorvane::testing::installedFfmpeg(), {"-v", "error", "-i", gif, "-f", "framemd5", "-"});
    md5.waitForFinished(-1);
    QProcess probe;
    probe.start(FfmpegResolver::probePathFor(quorvane::testing::installedFfmpeg()),
                {"-v", "error", "-show_entries", "packet=pts,duration", "-of", "csv", gif});
    probe.waitForFinished(-1);
    return QString::fromUtf8(md5.readAllStandardOutput() + probe.readAllStandardOutput());
}

}  // namespace

// Pass 2 over parts of the cache, joined, is the GIF that one pass 2 over the whole cache writes:
// the same pictures at the same times, for each kind of dithering and frame rates whose delays
// do not divide evenly.
TEST(GifExportPasses, PartsJoinedAreTheGifOfTheWhole) {
    QTemporaryDir dir;
    const QString ffmpeg = quorvane::testing::installedFfmpeg();
    // 23 frames do not divide by 3: the parts start at 7 and 15 and hold 7, 8 and 8 frames.
    const int w = 96, h = 54, frames = 23;
    const QByteArray input = paintedFrames(w, h, frames);
    struct Case {
        int fps;
        CompressionTier tier;
        GifCacheCodec codec;
    };
    // GIF delays are whole hundredths of a second, and a frame here lasts about 3.33, 4.17 or 6.67
    // of them. The delays must vary to keep time, and that pattern has to carry on across the
    // joins.
    for (const Case& c : {Case{30, CompressionTier::web, GifCacheCodec::raw},
                          Case{24, CompressionTier::studio, GifCacheCodec::utvideo},
                          Case{15, CompressionTier::webLow, GifCacheCodec::ffvhuff}}) {
        const QString tag = QStringLiteral("%1-%2").arg(c.fps).arg(int(c.tier));
        const GifPaletteSettings palette = GifPaletteSettings::forTier(c.tier);
        const QString paletteFile = dir.filePath(tag + "-palette.png");
        const QString graph = buildGifPass1FilterComplex(
            buildGifFittedGraph("[0:v]null[outv]", w, h, c.fps, frames), GifPass1Outputs::cacheAndPalette, palette);
        // Both runs of this pass write the same palette file from the same frames, so whole and
        // parts are drawn with equal colours. A failed ASSERT leaves only the lambda.
        const auto pass1 = [&](const QString& pattern, const std::vector<std::int64_t>& starts) {
            QProcess p;
            p.start(ffmpeg, gifPass1Arguments({w, h}, c.fps, graph,
                                              gifCacheOutputArguments(c.codec, pattern, starts),
                                              paletteFile));
            p.waitForStarted();
            p.write(input);
            p.closeWriteChannel();
            p.waitForFinished(-1);
            ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        };
        const auto pass2 = [&](const QString& cache, const QString& gif) {
            QProcess p;
            p.start(ffmpeg, gifPass2Arguments(cache, paletteFile, palette.dither, gif));
            p.waitForFinished(-1);
            ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        };
        pass1(dir.filePath(tag + "-whole_%03d.mkv"), {});
        pass2(dir.filePath(tag + "-whole_000.mkv"), dir.filePath(tag + "-whole.gif"));
        pass1(dir.filePath(tag + "-part_%03d.mkv"), gifPartStarts(frames, 3));
        QStringList gifs;
        for (int i = 0; i < 3; ++i) {
            gifs << dir.filePath(tag + QStringLiteral("-part_%1.gif").arg(i));
            // The number is padded to three digits, as %03d writes it: part 1 is read from 001.
            pass2(dir.filePath(tag + QStringLiteral("-part_%1.mkv").arg(i, 3, 10, QLatin1Char('0'))), gifs.last());
        }
        joinGifParts(gifs, dir.filePath(tag + "-joined.gif"), c.fps);

        const QString whole = framesOf(dir.filePath(tag + "-whole.gif"));
        // Guards the comparison below, which would also hold if both texts were empty.
        EXPECT_EQ(whole.count("packet,"), frames) << tag.toStdString();
        EXPECT_EQ(framesOf(dir.filePath(tag + "-joined.gif")), whole) << tag.toStdString();
        QFile joined(dir.filePath(tag + "-joined.gif"));
        ASSERT_TRUE(joined.open(QIODevice::ReadOnly));
        // Pass 2 writes a loop block into every part, so the join may keep just one.
        EXPECT_EQ(joined.readAll().count("NETSCAPE2.0"), 1);
    }

    // A part that is no GIF, or is cut short, fails with its name.
    QFile bad(dir.filePath("bad.gif"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // The text ends at its first zero byte, so seven bytes are written: the signature and one byte
    // of the screen size, far short of a full header.
    bad.write("GIF89a\x10\x00");
    bad.close();
    try {
        // The message names the file without its folder.
        joinGifParts({bad.fileName()}, dir.filePath("out.gif"), 30);
        FAIL() << "a cut GIF was joined";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GIF part is malformed: bad.gif");
    }
}
