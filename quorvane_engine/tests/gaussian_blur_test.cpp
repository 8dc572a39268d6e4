/*
 * Checks the blur against a slow reference that sums the whole 2D kernel for each pixel, on seeded
 * random images of both pixel formats and both edge modes. Further tests fix the results at edges,
 * for a tiny sigma, for a null image and for an opaque format. The last one runs blurs on two
 * threads and compares them with results computed beforehand on one.
 */
#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <cmath>
#include <thread>
#include <vector>

#include "quorvane_engine/effects/gaussian_blur.h"

using namespace quorvane;

namespace {

// Random premultiplied pixels: each colour byte at most the alpha.
QImage noise(int w, int h, quint32 seed, QImage::Format format = QImage::Format_ARGB32_Premultiplied) {
    QRandomGenerator rng(seed);
    QImage image(w, h, format);
    // Alpha8 has one byte per pixel and the other format four, which is also how the checks below
    // step through a row.
    const int channels = format == QImage::Format_Alpha8 ? 1 : 4;
    for (int y = 0; y < h; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            if (channels == 1) {
                row[x] = uchar(rng.bounded(256));
                continue;
            }
            // bounded(n) gives 0 to n - 1, so a is 0 to 255 and each colour 0 to a; at a = 0 the
            // colours can only be 0.
            const int a = int(rng.bounded(256));
            reinterpret_cast<QRgb*>(row)[x] =
                qRgba(int(rng.bounded(a + 1)), int(rng.bounded(a + 1)), int(rng.bounded(a + 1)), a);
        }
    }
    return image;
}

// The blur computed directly as one 2D convolution in doubles, pixel by pixel.
int referenceAt(const QImage& src, int x, int y, int channel, double sigma, BlurEdgeMode edges) {
    const int r = gaussianBlurRadius(sigma);
    const int channels = src.format() == QImage::Format_Alpha8 ? 1 : 4;
    double sum = 0, weights = 0;
    for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
            const double wgt = std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
            // Added before the edge test: with transparent edges a pixel outside counts as zero
            // but keeps its weight, which is what fades the border.
            weights += wgt;
            int sx = x + dx, sy = y + dy;
            const bool inside = sx >= 0 && sy >= 0 && sx < src.width() && sy < src.height();
            if (!inside && edges == BlurEdgeMode::transparent) continue;
            // Only clamp mode gets here with a place outside; it reads the nearest edge pixel
            // instead.
            sx = std::clamp(sx, 0, src.width() - 1);
            sy = std::clamp(sy, 0, src.height() - 1);
            sum += wgt * src.constScanLine(sy)[sx * channels + channel];
        }
    }
    return int(std::lround(sum / weights));
}

}  // namespace

TEST(GaussianBlur, MatchesDirectConvolutionWithinOneStep) {
    struct Case {
        int w, h;
        double sigma;
        BlurEdgeMode edges;
        QImage::Format format;
        int step;  // reference checked on every step-th pixel of large images
    };
    const Case cases[] = {
        {23, 17, 0.8, BlurEdgeMode::transparent, QImage::Format_ARGB32_Premultiplied, 1},
        {40, 31, 2.5, BlurEdgeMode::transparent, QImage::Format_ARGB32_Premultiplied, 1},
        {40, 31, 2.5, BlurEdgeMode::clamp, QImage::Format_ARGB32_Premultiplied, 1},
        {9, 50, 4.0, BlurEdgeMode::clamp, QImage::Format_Alpha8, 1},
        {33, 12, 6.0, BlurEdgeMode::transparent, QImage::Format_Alpha8, 1},
        // Large enough to run in parallel over rows.
        {420, 260, 5.0, BlurEdgeMode::transparent, QImage::Format_ARGB32_Premultiplied, 13},
        {420, 260, 3.0, BlurEdgeMode::clamp, QImage::Format_Alpha8, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " sigma " << c.sigma);
        // The seed comes from the size, so a failing case repeats: 23x17 gives 23 * 31 + 17 = 730.
        const QImage src = noise(c.w, c.h, quint32(c.w * 31 + c.h), c.format);
        const QImage out = gaussianBlur(src, c.sigma, c.edges);
        ASSERT_EQ(out.size(), src.size());
        ASSERT_EQ(out.format(), c.format);
        const int channels = c.format == QImage::Format_Alpha8 ? 1 : 4;
        int worst = 0;
        // With a step above 1 only every third row is read, and its first column moves with y so
        // that the samples do not line up: at step 13, row 3 starts at x = 3 and row 15 at x = 2.
        for (int y = 0; y < c.h; y += (c.step == 1 ? 1 : 3))
            for (int x = y % c.step; x < c.w; x += c.step)
                for (int ch = 0; ch < channels; ++ch)
                    worst = std::max(worst, std::abs(out.constScanLine(y)[x * channels + ch] -
                                                     referenceAt(src, x, y, ch, c.sigma, c.edges)));
        // One level of difference is allowed for rounding.
        EXPECT_LE(worst, 1);
    }
}

TEST(GaussianBlur, EdgesAndDegenerateInputs) {
    QImage solid(60, 40, QImage::Format_ARGB32_Premultiplied);
    solid.fill(qRgba(200, 100, 50, 255));

    // Repeating edges keep a uniform picture uniform; transparent edges fade its corners to about
    // under a third (about half of the kernel falls outside on each axis).
    const QImage clamped = gaussianBlur(solid, 4.0, BlurEdgeMode::clamp);
    EXPECT_EQ(clamped.pixel(0, 0), solid.pixel(0, 0));
    EXPECT_EQ(clamped.pixel(30, 20), solid.pixel(30, 20));
    const QImage faded = gaussianBlur(solid, 4.0);
    EXPECT_EQ(faded.pixel(30, 20), solid.pixel(30, 20));
    // The bounds are whole numbers, 63 and 85. At sigma 4 the centre weight is about 0.1, so each
    // axis keeps about 0.5 + 0.05 of the kernel and the corner alpha is near 0.55 * 0.55 * 255 =
    // 77.
    EXPECT_GT(qAlpha(faded.pixel(0, 0)), 255 / 4);
    EXPECT_LT(qAlpha(faded.pixel(0, 0)), 255 / 3);

    // A tiny sigma leaves the picture alone; other formats come back premultiplied.
    const QImage rgb = noise(8, 8, 7).convertToFormat(QImage::Format_RGB32);
    const QImage same = gaussianBlur(rgb, 0.05);
    EXPECT_EQ(same.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(same, rgb.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    EXPECT_TRUE(gaussianBlur(QImage(), 3.0).isNull());
    // Three sigmas are 6.3 here, and the radius is the next whole number.
    EXPECT_EQ(gaussianBlurRadius(2.1), 7);
}

TEST(GaussianBlur, BlursFromTwoThreadsAtOnceMatchBlursAlone) {
    // The preview and an export blur at the same time over the one row-worker team.
    QImage a(320, 240, QImage::Format_ARGB32_Premultiplied), b(300, 240, QImage::Format_ARGB32_Premultiplied);
    a.fill(Qt::transparent);
    b.fill(qRgb(20, 40, 60));
    for (int y = 0; y < 240; y += 7)
        for (int x = y % 5; x < 320; x += 11) a.setPixel(x, y, qRgba(200, 100, 50, 255));
    for (int y = 0; y < 240; y += 5) b.setPixel((y * 3) % 300, y, qRgb(250, 250, 250));
    // Computed before the second thread starts, so nothing else is blurring yet.
    const QImage expectedA = gaussianBlur(a, 4.0), expectedB = gaussianBlur(b, 2.5, BlurEdgeMode::clamp);
    int wrongA = 0, wrongB = 0;
    std::thread other([&] {
        // Each thread counts in its own variable, and wrongB is read only after the join.
        for (int i = 0; i < 4; ++i) wrongB += gaussianBlur(b, 2.5, BlurEdgeMode::clamp) != expectedB;
    });
    for (int i = 0; i < 4; ++i) wrongA += gaussianBlur(a, 4.0) != expectedA;
    other.join();
    EXPECT_EQ(wrongA, 0);
    EXPECT_EQ(wrongB, 0);
}
