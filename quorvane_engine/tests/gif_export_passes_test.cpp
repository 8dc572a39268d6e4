#include <gtest/gtest.h>

#include <QDir>

#include "quorvane_engine/export/gif_export_passes.h"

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
    EXPECT_EQ(pass1, (QStringList{"-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgba", "-s", "1920x1080",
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
