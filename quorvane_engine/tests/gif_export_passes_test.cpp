#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include "quorvane_engine/export/gif_export_passes.h"
#include "quorvane_engine/tests/ffmpeg_test_support.h"
#include "test_support/test_support.h"

using namespace quorvane;

TEST(GifExportPasses, TierPalettes) {
    EXPECT_EQ(GifPaletteSettings::forTier(CompressionTier::studio), (GifPaletteSettings{256, "sierra2_4a"}));
    EXPECT_EQ(GifPaletteSettings::forTier(CompressionTier::socialMedia), (GifPaletteSettings{192, "sierra2_4a"}));
    EXPECT_EQ(GifPaletteSettings::forTier(CompressionTier::web), (GifPaletteSettings{128, "bayer:bayer_scale=3"}));
    EXPECT_EQ(GifPaletteSettings::forTier(CompressionTier::webLow), (GifPaletteSettings{64, "none"}));
}

TEST(GifExportPasses, Pass1GraphAndArguments) {
    const QString slices = "[0:v]trim=start=0.000000:end=2.000000,setpts=PTS-STARTPTS[v0];[v0]concat=n=1:v=1:a=0[outv]";
    const QString graph = buildGifCachedPass1FilterComplex(1280, 720, GifPaletteSettings::forTier(CompressionTier::web),
                                                           slices, "[outv]");
    EXPECT_EQ(graph, slices +
                         ";[outv]scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2:"
                         "color=black[scaled];[scaled]split=2[gifcache][palin];[palin]palettegen=max_colors=128:"
                         "stats_mode=full[outpal]");
    EXPECT_EQ(buildGifCachedPass1FilterComplex(8, 6, {64, "none"}, "[0:v]null[v]", "[v]"),
              "[0:v]null[v];[v]scale=8:6:force_original_aspect_ratio=decrease,pad=8:6:(ow-iw)/2:(oh-ih)/2:color=black"
              "[scaled];[scaled]split=2[gifcache][palin];[palin]palettegen=max_colors=64:stats_mode=full[outpal]");
    EXPECT_TRUE(buildGifCachedPass1FilterComplex(8, 6, {64, "none"}, "x").startsWith("x;[outv]scale="));

    const QStringList pass1 = gifPass1Arguments({1920, 1080}, 15, graph, "/tmp/c/composed.mkv", "/tmp/c/palette.png");
    ASSERT_EQ(pass1.size(), 29);
    EXPECT_EQ(pass1, (QStringList{"-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", "1920x1080",
                                  "-r", "15", "-i", "-", "-filter_complex", graph, "-map", "[gifcache]", "-c:v", "ffv1",
                                  "-level", "3", "-pix_fmt", "bgra", "file:/tmp/c/composed.mkv", "-map", "[outpal]",
                                  "-frames:v", "1", "file:/tmp/c/palette.png"}));

    // A relative name becomes an absolute file: URL; a name such as "http:x" stays a file.
    const QStringList pass2 = gifPass2Arguments("/tmp/c/composed.mkv", "/tmp/c/palette.png", "bayer:bayer_scale=3",
                                                "http:out.gif");
    ASSERT_EQ(pass2.size(), 17);
    EXPECT_EQ(pass2, (QStringList{"-loglevel", "error", "-y", "-i", "file:/tmp/c/composed.mkv", "-i",
                                  "file:/tmp/c/palette.png", "-filter_complex",
                                  "[0:v][1:v]paletteuse=dither=bayer:bayer_scale=3[gifout]", "-map", "[gifout]",
                                  "-loop", "0", "-progress", "pipe:1", "-nostats",
                                  "file:" + QDir::current().absoluteFilePath("http:out.gif")}));
}

TEST(GifExportPasses, SplitPass1GraphsAndArguments) {
    const QString slices = "[0:v]null[outv]";
    const QString cacheGraph = buildGifCachePass1FilterComplex(640, 360, slices);
    EXPECT_EQ(cacheGraph, "[0:v]null[outv];[outv]scale=640:360:force_original_aspect_ratio=decrease,pad=640:360:"
                          "(ow-iw)/2:(oh-ih)/2:color=black[gifcache]");
    const QString paletteGraph =
        buildGifPalettePass1FilterComplex(640, 360, GifPaletteSettings::forTier(CompressionTier::studio), slices);
    EXPECT_EQ(paletteGraph, "[0:v]null[outv];[outv]scale=640:360:force_original_aspect_ratio=decrease,pad=640:360:"
                            "(ow-iw)/2:(oh-ih)/2:color=black,palettegen=max_colors=256:stats_mode=full[outpal]");
    const QStringList input{"-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", "320x180",
                            "-r", "24", "-i", "-"};
    EXPECT_EQ(gifPass1CacheArguments(QSize(320, 180), 24, cacheGraph, "/tmp/c/composed.mkv"),
              input + (QStringList{"-filter_complex", cacheGraph, "-map", "[gifcache]", "-c:v", "ffv1", "-level", "3",
                                  "-slices", "16", "-threads", "0", "-pix_fmt", "bgra", "file:/tmp/c/composed.mkv"}));
    EXPECT_EQ(gifPass1PaletteArguments(QSize(320, 180), 24, paletteGraph, "/tmp/c/palette.png"),
              input + (QStringList{"-filter_complex", paletteGraph, "-map", "[outpal]", "-frames:v", "1",
                                   "file:/tmp/c/palette.png"}));
}

TEST(GifExportPasses, ProgressNeverGoesBack) {
    std::vector<double> seen;
    GifProgress progress([&seen](double v) { seen.push_back(v); });
    progress.pass1(0.2);
    progress.pass1(0.1);   // an earlier time: the highest value is repeated
    progress.pass1(1.4);   // beyond the end: at most 0.5
    EXPECT_EQ(progress.last(), 0.5);
    progress.pass2Started(300);
    EXPECT_EQ(progress.last(), 0.5 + 0.5 / 300);
    progress.pass2Line("frame=12", 10'000'000);
    progress.pass2Line("out_time_us=N/A", 10'000'000);
    progress.pass2Line("out_time_us=5000000", 0);  // no total: ignored
    progress.pass2Line("out_time_us=5000000", 10'000'000);
    EXPECT_DOUBLE_EQ(progress.last(), 0.75);
    progress.pass2Line("out_time_us=-100", 10'000'000);
    progress.pass2Line("out_time_us=99000000", 10'000'000);
    EXPECT_EQ(progress.last(), 1.0);
    progress.finished();
    EXPECT_EQ(seen.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen, (std::vector<double>{0.1, 0.1, 0.5, 0.5 + 0.5 / 300, 0.75, 0.75, 1.0, 1.0}));

    GifProgress start(nullptr);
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
        p.fillRect(frame.rect(), sky);
        p.setBrush(QColor(40, 200, 90));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(10 + i * (width - 20.0) / count, height / 2.0), height / 5.0, height / 5.0);
        p.end();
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
        const QString cache = dir.filePath(name + "-composed.mkv");
        const QString paletteFile = dir.filePath(name + "-palette.png");
        const QString gif = dir.filePath(name + ".gif");
        // The edit keeps frames 2 to 11 of the 12.
        const QString slices = "[0:v]trim=start=0.066667:end=0.4,setpts=PTS-STARTPTS[outv]";
        QProcess pass1;
        pass1.start(ffmpeg, gifPass1Arguments({w, h}, fps, buildGifCachedPass1FilterComplex(w, h, palette, slices),
                                              cache, paletteFile));
        ASSERT_TRUE(pass1.waitForStarted());
        pass1.write(input);
        pass1.closeWriteChannel();
        ASSERT_TRUE(pass1.waitForFinished(-1));
        ASSERT_EQ(pass1.exitCode(), 0) << pass1.readAllStandardError().toStdString();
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
        EXPECT_EQ(bytes.mid(netscape + 11, 5), QByteArray("\x03\x01\x00\x00\x00", 5));

        QProcess probe;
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
