#include <gtest/gtest.h>

#include <QVector4D>

#include <cmath>

#include "quorvane_engine/rendering/zoom_framing.h"

using namespace quorvane;

namespace {

const QSizeF hd(1920, 1080);

// A 1920×1080 video drawn at half size with 40 px padding on a 1040×620 canvas.
ZoomFraming padded() { return ZoomFraming::device(QSizeF(1040, 620), QRectF(40, 40, 960, 540), hd); }

void expectPoint(const QPointF& actual, const QPointF& expected, double eps = 1e-9) {
    EXPECT_NEAR(actual.x(), expected.x(), eps);
    EXPECT_NEAR(actual.y(), expected.y(), eps);
}

}  // namespace

TEST(ZoomFraming, DeviceWithUnusableSizesIsIdentityOfSource) {
    struct Case {
        QSizeF canvas;
        QRectF rect;
        QSizeF source;
    };
    const Case cases[] = {
        {QSizeF(1040, 620), QRectF(40, 40, 0, 540), hd},
        {QSizeF(0, 0), QRectF(40, 40, 960, 540), hd},
        {QSizeF(1040, 620), QRectF(40, 40, 960, 540), QSizeF(0, 1080)},
    };
    for (const auto& c : cases) {
        const auto f = ZoomFraming::device(c.canvas, c.rect, c.source);
        EXPECT_TRUE(f.isIdentity());
        EXPECT_EQ(f, ZoomFraming::identity(c.source));
    }
    EXPECT_FALSE(padded().isIdentity());
    EXPECT_EQ(padded(), padded());
    EXPECT_EQ(std::hash<ZoomFraming>{}(padded()), std::hash<ZoomFraming>{}(padded()));
    EXPECT_FALSE(padded() == ZoomFraming::identity(hd));
}

TEST(ZoomFraming, MapsBetweenSourceAndCanvas) {
    const auto f = padded();
    expectPoint(f.toCanvas(QPointF(0, 0)), QPointF(40, 40));
    expectPoint(f.toCanvas(QPointF(1920, 1080)), QPointF(1000, 580));
    expectPoint(f.fromCanvas(f.toCanvas(QPointF(123.5, 77.25))), QPointF(123.5, 77.25));
    const auto id = ZoomFraming::identity(hd);
    expectPoint(id.toCanvas(QPointF(5, 6)), QPointF(5, 6));
    expectPoint(id.fromCanvas(QPointF(5, 6)), QPointF(5, 6));
}

TEST(ZoomFraming, ClampFocalToBounds) {
    struct Case {
        QPointF p;
        double zoom;
        QPointF expected;
    };
    const Case cases[] = {
        {QPointF(0, 0), 1.0, QPointF(960, 540)},
        {QPointF(1900, 1000), 1.0, QPointF(960, 540)},
        {QPointF(0, 0), 2.0, QPointF(480, 270)},
        {QPointF(1900, 1000), 2.0, QPointF(1440, 810)},
        {QPointF(700, 300), 2.0, QPointF(700, 300)},
        {QPointF(0, 0), 0.5, QPointF(960, 540)},
    };
    for (const auto& c : cases) {
        expectPoint(ZoomFraming::clampFocalToBounds(c.p, hd, c.zoom), c.expected);
    }
}

TEST(ZoomFraming, ClampFocalToBoundsRadial) {
    struct Case {
        QPointF p;
        double zoom;
        QPointF expected;
    };
    const Case cases[] = {
        {QPointF(1900, 540), 2.0, QPointF(1440, 540)},
        {QPointF(700, 300), 2.0, QPointF(700, 300)},
        {QPointF(0, 0), 1.0, QPointF(960, 540)},
        {QPointF(960, 540), 2.0, QPointF(960, 540)},
        // Beyond the corner along the line to the centre: d = (1040, 1040) reaches the
        // bottom edge (270 below the centre) first.
        {QPointF(2000, 1580), 2.0, QPointF(1230, 810)},
    };
    for (const auto& c : cases) {
        expectPoint(ZoomFraming::clampFocalToBoundsRadial(c.p, hd, c.zoom), c.expected);
    }
}

TEST(ZoomFraming, ClampFocalReachesIntoPadding) {
    const auto f = padded();
    // At zoom 2 the viewport is 520×310 canvas px, so its centre may reach canvas x 260,
    // which lies in the padding's column of the video: source x (260 − 40) × 2 = 440.
    expectPoint(f.clampFocal(QPointF(0, 0), 2.0), QPointF(440, 230));
    expectPoint(f.clampFocal(QPointF(1920, 1080), 2.0), QPointF((780 - 40) * 2.0, (465 - 40) * 2.0));
    expectPoint(f.clampFocalRadial(QPointF(960, 540), 2.0), QPointF(960, 540));
    const auto size = f.visibleViewportSizeInSource(2.0);
    EXPECT_DOUBLE_EQ(size.width(), 1040.0);
    EXPECT_DOUBLE_EQ(size.height(), 620.0);
    EXPECT_DOUBLE_EQ(f.visibleViewportSizeInSource(0.0).width(), 2080.0);
}

TEST(ZoomFraming, KeepCursorInView) {
    const auto id = ZoomFraming::identity(hd);
    // Zoom 2, margin 0.1: the focal may be ex = 1920 / 2 × 0.4 = 384 px from the cursor.
    struct Case {
        QPointF focal;
        QPointF cursor;
        double zoom;
        QPointF expected;
    };
    const Case cases[] = {
        // Cursor well inside: the focal stays, even outside the bounds.
        {QPointF(100, 100), QPointF(150, 120), 2.0, QPointF(100, 100)},
        // Cursor 500 px right: focal moves right until 384 px away, only on x.
        {QPointF(800, 540), QPointF(1300, 560), 2.0, QPointF(916, 540)},
        // Moved focal is clamped to the bounds on the changed axis only.
        {QPointF(1000, 540), QPointF(1900, 540), 2.0, QPointF(1440, 540)},
        // The unchanged axis keeps its value even out of bounds (y stays 100, not 270).
        {QPointF(800, 100), QPointF(1300, 120), 2.0, QPointF(916, 100)},
        // Zoom 1 only clamps to the bounds.
        {QPointF(100, 100), QPointF(150, 120), 1.0, QPointF(960, 540)},
    };
    for (const auto& c : cases) {
        expectPoint(id.clampFocalKeepCursorInView(c.focal, c.cursor, c.zoom, 0.1), c.expected);
    }
}

TEST(ZoomFraming, CenterOffsetsAndNormalisedOffset) {
    const auto f = padded();
    // Source centre is canvas (520, 310), the canvas centre: no offset either way.
    expectPoint(f.centerOffset(QPointF(960, 540), 2.0), QPointF(0, 0));
    // Source origin → canvas (40, 40), clamped to (260, 155) at zoom 2.
    expectPoint(f.centerOffset(QPointF(0, 0), 2.0), QPointF(260 - 520, 155 - 310));
    expectPoint(f.centerOffsetInPlace(QPointF(0, 0), 2.0), QPointF((40 - 520) * 0.5, (40 - 310) * 0.5));
    expectPoint(f.normalizedFocalOffset(QPointF(0, 0)), QPointF((40 - 520) / 520.0, (40 - 310) / 310.0));
    expectPoint(f.normalizedFocalOffset(QPointF(-5000, 9000)), QPointF(-1, 1));
}

TEST(ZoomFraming, ManualViewport) {
    const auto f = padded();
    // Zoom 1: the source point under the canvas centre.
    expectPoint(f.manualFocalForViewportCenter(QPointF(100, 100), 1.0), f.fromCanvas(QPointF(520, 310)));
    const QPointF focal(300, 200);
    const QRectF r = f.manualViewportRect(focal, 2.5);
    EXPECT_NEAR(r.width(), 1040 / 2.5, 1e-9);
    EXPECT_NEAR(r.height(), 620 / 2.5, 1e-9);
    expectPoint(f.manualFocalForViewportCenter(r.center(), 2.5), focal, 1e-9);
    expectPoint(f.clampManualViewportCenter(QPointF(0, 1000), 2.0), QPointF(260, 465));
    expectPoint(f.clampManualViewportCenter(QPointF(500, 300), 2.0), QPointF(500, 300));
}

TEST(ZoomFraming, PerspectiveTilt) {
    const auto id = ZoomFraming::identity(hd);
    EXPECT_TRUE(id.perspectiveTilt(0, 0) * QVector4D(0, 0, 0, 1) == QVector4D(0, 0, 0, 1));
    const QMatrix4x4 m = id.perspectiveTilt(0.0, 0.0);
    EXPECT_FLOAT_EQ(m(3, 2), static_cast<float>(-1.0 / (1.6 * 1080)));
    // Rotating the point (100, 0, 0) about y by 90°: x' = 0, z' = −100; w = 1 + 100/(1.6·H).
    const QVector4D p = id.perspectiveTilt(0.0, M_PI / 2) * QVector4D(100, 0, 0, 1);
    EXPECT_NEAR(p.x(), 0.0, 1e-4);
    EXPECT_NEAR(p.z(), -100.0, 1e-4);
    EXPECT_NEAR(p.w(), 1.0 + 100.0 / (1.6 * 1080), 1e-6);
    // About x by 90°: (0, 100, 0) → y' = 0, z' = 100.
    const QVector4D q = id.perspectiveTilt(M_PI / 2, 0.0) * QVector4D(0, 100, 0, 1);
    EXPECT_NEAR(q.y(), 0.0, 1e-4);
    EXPECT_NEAR(q.z(), 100.0, 1e-4);
}
