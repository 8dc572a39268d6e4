#include <gtest/gtest.h>

#include <QPainter>

#include "quorvane_engine/effects/perspective_warp.h"
#include "quorvane_engine/rendering/tilted_layer_warp.h"

using namespace quorvane;

namespace {

// Busy texels (every pixel differs from its neighbours), an opaque body, a half-transparent
// band and a see-through rim, so that sampling, blending and the rim's handling all show.
QImage layer(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int a = 255;
            if (y > h / 2 && y < h / 2 + 9) a = 128;
            if (x < 3 || y < 3 || x >= w - 3 || y >= h - 3) a = (x * 37 + y * 11) % 256;
            image.setPixel(x, y, qPremultiply(qRgba((x * 7 + y * 3) % 256, (x * y) % 256, (x * 13) % 256, a)));
        }
    return image;
}

QImage backdrop(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, qRgba(x % 200, 60, y % 180, 255));
    return image;
}

}  // namespace

// The eight-at-a-time path must give the reference sampler's picture bit for bit: in the
// quad's body (all lanes inside), across its rim (lanes mixed), under strong perspective that
// meets the horizon, scaled up and down, over a backdrop and replacing it.
TEST(TiltedLayerWarp, SameBitsAsTheReferenceWarp) {
    struct Case {
        const char* name;
        QTransform t;
        QSize source;
    };
    const Case cases[] = {
        {"identity", QTransform(), QSize(200, 120)},
        {"shift", QTransform::fromTranslate(7.25, -3.5), QSize(200, 120)},
        {"tilt", QTransform(1.3, 0.05, 0.0004, -0.04, 1.25, 0.0002, 40, 30, 1.0), QSize(320, 200)},
        {"zoomed_tilt", QTransform(1.9, 0.1, 0.0009, -0.08, 1.8, -0.0006, -120, -40, 1.0), QSize(320, 200)},
        {"shrunk", QTransform(0.45, 0.02, -0.0007, 0.03, 0.5, 0.0011, 90, 70, 1.0), QSize(320, 200)},
        {"horizon", QTransform(1.0, 0.0, 0.004, 0.0, 1.0, 0.0, 20, 10, 1.0), QSize(320, 200)},
        {"turned", QTransform(0.0, 1.1, 0.0003, -1.1, 0.0, -0.0002, 300, 20, 1.0), QSize(240, 160)},
    };
    const QSize target(480, 360);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage source = layer(c.source.width(), c.source.height());
        for (WarpBlend blend : {WarpBlend::over, WarpBlend::replace}) {
            QImage expected = backdrop(target);
            warpPerspective(expected, source, c.t, blend);
            QImage fast = backdrop(target);
            warpTiltedLayer(fast, source, c.t, blend);
            ASSERT_EQ(fast.format(), expected.format());
            int differing = 0;
            for (int y = 0; y < target.height(); ++y)
                for (int x = 0; x < target.width(); ++x) differing += fast.pixel(x, y) != expected.pixel(x, y);
            EXPECT_EQ(differing, 0) << (blend == WarpBlend::over ? "over" : "replace");
            // The case must reach the body of the quad, or it proves nothing about the fast path.
            EXPECT_NE(fast, backdrop(target));
        }
    }
}

TEST(TiltedLayerWarp, NothingToDrawLeavesOrClearsTheTarget) {
    const QImage source = layer(64, 48);
    const QTransform singular(0, 0, 0, 0, 0, 0, 0, 0, 1);
    for (const QTransform& t : {singular, QTransform::fromTranslate(900, 0)}) {
        QImage kept = backdrop(QSize(120, 90));
        warpTiltedLayer(kept, source, t);
        EXPECT_EQ(kept, backdrop(QSize(120, 90)));
        QImage replaced = backdrop(QSize(120, 90));
        warpTiltedLayer(replaced, source, t, WarpBlend::replace);
        QImage clear(120, 90, QImage::Format_ARGB32_Premultiplied);
        clear.fill(0);
        EXPECT_EQ(replaced, clear);
    }
}
