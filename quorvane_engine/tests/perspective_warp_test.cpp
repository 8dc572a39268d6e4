/*
 * Checks warpPerspective against QPainter and against itself. Whole-pixel moves must match the
 * painter exactly, while a perspective view may differ by a few channel levels inside the quad.
 * The replace mode is compared with an ordinary warp onto a cleared image, since both should leave
 * the layer alone.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>

#include "quorvane_engine/effects/perspective_warp.h"
#include "test_support/test_support.h"

using namespace quorvane;

namespace {

// A smooth picture with a half-transparent band, so that bilinear sampling is well defined.
QImage gradient(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int a = (y > h / 2 && y < h / 2 + 20) ? 128 : 255;
            // setPixel stores the value as given, so the colour has to be premultiplied first to
            // suit the image format.
            image.setPixel(x, y, qPremultiply(qRgba(x * 255 / w, y * 255 / h, 255 - x * 255 / w, a)));
        }
    return image;
}

QImage backdrop(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(qRgba(30, 60, 90, 255));
    return image;
}

// The third and sixth arguments make the divisor 1 + 0.0004x + 0.0002y. At the source corner (320,
// 200) it is 1.168, which puts that corner near (384, 253), inside the 520x360 target.
QTransform tilted() {
    // A gentle perspective like a zoom tilt: scale, translate and a small projective term.
    QTransform t(1.3, 0.05, 0.0004, -0.04, 1.25, 0.0002, 40, 30, 1.0);
    return t;
}

}  // namespace

TEST(PerspectiveWarp, ExactForWholePixelMoves) {
    const QImage src = gradient(64, 48);
    // Without fractions no pixels are mixed, so equality can be exact. The -3 also pushes the top
    // rows off the target, which covers clipping.
    for (const QTransform& t : {QTransform(), QTransform::fromTranslate(7, -3)}) {
        QImage dst = backdrop(80, 60);
        warpPerspective(dst, src, t);
        QImage expected = backdrop(80, 60);
        // The temporary painter ends with this statement, so the image is finished before it is
        // compared.
        QPainter(&expected).drawImage(QPointF(t.dx(), t.dy()), src);
        EXPECT_EQ(dst, expected);
    }
    // A singular transform draws nothing.
    QImage dst = backdrop(10, 10);
    warpPerspective(dst, src, QTransform(0, 0, 0, 0, 0, 0, 0, 0, 1));
    EXPECT_EQ(dst, backdrop(10, 10));
}

TEST(PerspectiveWarp, MatchesPainterUnderPerspective) {
    const QImage src = gradient(320, 200);
    QImage fast = backdrop(520, 360);
    warpPerspective(fast, src, tilted());
    QImage slow = backdrop(520, 360);
    {
        // The painter lives in its own block so that it has ended before slow is saved and read.
        QPainter p(&slow);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(tilted());
        p.drawImage(QPointF(0, 0), src);
    }
    fast.save(quorvane::testing::outputDir() + "/perspective_warp.png");
    slow.save(quorvane::testing::outputDir() + "/perspective_warp_painter.png");

    // Inside the quad (away from its antialiased border) the two agree to rounding.
    bool invertible = false;
    const QTransform inv = tilted().inverted(&invertible);
    ASSERT_TRUE(invertible);
    int worst = 0, compared = 0;
    for (int y = 0; y < fast.height(); ++y)
        for (int x = 0; x < fast.width(); ++x) {
            // Target pixel centres are mapped back into the source, so the margin below is three
            // source pixels, not target pixels.
            const QPointF s = inv.map(QPointF(x + 0.5, y + 0.5));
            if (s.x() < 3 || s.y() < 3 || s.x() > src.width() - 3 || s.y() > src.height() - 3) continue;
            const QRgb a = fast.pixel(x, y), b = slow.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            ++compared;
        }
    // Guards against a pass in which the margin test skipped nearly every pixel.
    EXPECT_GT(compared, 40000);
    EXPECT_LE(worst, 3);
    // Outside the quad the target is untouched.
    EXPECT_EQ(fast.pixel(2, 2), backdrop(1, 1).pixel(0, 0));
}

TEST(PerspectiveWarp, ReplaceWritesTheLayerAloneOverWhateverWasThere) {
    const QImage src = gradient(64, 48);
    // The last two transforms draw nothing, one landing beyond the 120-pixel width and one being
    // singular, so replace must still clear the whole target.
    for (const QTransform& t : {tilted(), QTransform::fromTranslate(7.5, -3.25), QTransform::fromTranslate(500, 0),
                                QTransform(0, 0, 0, 0, 0, 0, 0, 0, 1)}) {
        QImage cleared(120, 90, QImage::Format_ARGB32_Premultiplied);
        cleared.fill(0);
        warpPerspective(cleared, src, t);
        // The opaque backdrop makes any pixel that replace fails to overwrite show up in the
        // comparison.
        QImage replaced = backdrop(120, 90);
        warpPerspective(replaced, src, t, WarpBlend::replace);
        EXPECT_EQ(replaced, cleared);
    }
}
