#include <gtest/gtest.h>

#include <cmath>

#include <QPainter>

#include "quorvane_engine/models/cubic.h"
#include "quorvane_engine/rendering/camera_overlay_frame_painter.h"
#include "quorvane_engine/rendering/camera_overlay_placement.h"
#include "quorvane_engine/rendering/camera_overlay_render.h"
#include "quorvane_engine/rendering/camera_overlay_snap.h"
#include "test_support/test_support.h"

using namespace quorvane;

namespace {

CameraRegion region(std::int64_t startMs, std::int64_t durationMs, double x, double y, double size = 0.2) {
    return CameraRegion(millis(startMs), millis(durationMs), x, y, size);
}

Duration us(std::int64_t v) { return Duration(v); }

}  // namespace

TEST(CameraPlacement, TouchingRegionsGlideWithoutFading) {
    const std::vector<CameraRegion> regions{region(0, 1000, 0.2, 0.2, 0.2), region(1000, 1000, 0.8, 0.6, 0.4)};
    struct Case {
        std::int64_t t;
        double eased;  // progress from the first placement to the second
    };
    for (const Case c : {Case{1'000'000, 0.0}, Case{1'175'000, curves::easeInOut.transform(0.5)},
                         Case{1'300'000, curves::easeInOut.transform(300.0 / 350.0)}, Case{1'350'000, 1.0}}) {
        const auto state = CameraRenderResolver::renderAt(us(c.t), regions);
        ASSERT_TRUE(state) << c.t;
        EXPECT_DOUBLE_EQ(state->appear, 1.0) << c.t;
        EXPECT_NEAR(state->placement.centerX, 0.2 + 0.6 * c.eased, 1e-12) << c.t;
        EXPECT_NEAR(state->placement.centerY, 0.2 + 0.4 * c.eased, 1e-12) << c.t;
        EXPECT_NEAR(state->placement.size, 0.2 + 0.2 * c.eased, 1e-12) << c.t;
    }
    // Within the 4 ms tolerance the glide still happens; beyond it not.
    const std::vector<CameraRegion> near{region(0, 1000, 0.2, 0.2), region(1004, 1000, 0.8, 0.2)};
    EXPECT_DOUBLE_EQ(CameraPlacementResolver::placementAt(millis(1004), near)->centerX, 0.2);
    const std::vector<CameraRegion> apart{region(0, 1000, 0.2, 0.2), region(1005, 1000, 0.8, 0.2)};
    EXPECT_DOUBLE_EQ(CameraPlacementResolver::placementAt(millis(1005), apart)->centerX, 0.8);
}

TEST(CameraPlacement, PreviousRegionIsTheLatestEndingAndOverlapsFollowListOrder) {
    // Two candidates end before the third starts; the one ending last is the glide's origin.
    const std::vector<CameraRegion> regions{region(0, 500, 0.1, 0.5), region(0, 1000, 0.3, 0.5),
                                            region(1000, 1000, 0.9, 0.5)};
    EXPECT_DOUBLE_EQ(CameraPlacementResolver::placementAt(millis(1000), regions)->centerX, 0.3);
    const std::vector<CameraRegion> overlapping{region(0, 2000, 0.25, 0.5), region(500, 2000, 0.75, 0.5)};
    EXPECT_DOUBLE_EQ(CameraPlacementResolver::placementAt(millis(1000), overlapping)->centerX, 0.25);
    EXPECT_DOUBLE_EQ(CameraPlacementResolver::placementAt(millis(2100), overlapping)->centerX, 0.75);
    EXPECT_FALSE(CameraPlacementResolver::placementAt(millis(5000), overlapping));
    EXPECT_FALSE(CameraPlacementResolver::placementAt(millis(0), {}));
}

TEST(CameraRender, FadesAtRunEdges) {
    auto appearAt = [](const std::vector<CameraRegion>& regions, std::int64_t t) -> std::optional<double> {
        const auto s = CameraRenderResolver::renderAt(us(t), regions);
        return s ? std::optional(s->appear) : std::nullopt;
    };
    // A run from time 0 shows at once; one from 1 s rises along the ease-out curve.
    EXPECT_EQ(appearAt({region(0, 1000, 0.5, 0.5)}, 0), 1.0);
    const std::vector<CameraRegion> late{region(1000, 1000, 0.5, 0.5)};
    EXPECT_EQ(appearAt(late, 1'000'000), 0.0);
    EXPECT_DOUBLE_EQ(*appearAt(late, 1'140'000), curves::easeOutCubic.transform(0.5));
    EXPECT_EQ(appearAt(late, 1'280'000), 1.0);
    EXPECT_FALSE(appearAt(late, 999'999));
    // Fade-out after the end, at the last placement; gone at exactly 280 ms.
    EXPECT_EQ(appearAt(late, 2'000'000), 1.0);
    EXPECT_DOUBLE_EQ(*appearAt(late, 2'140'000), curves::easeInCubic.transform(0.5));
    const auto tiny = appearAt(late, 2'279'999);
    ASSERT_TRUE(tiny);
    EXPECT_GT(*tiny, 0.0);
    EXPECT_LT(*tiny, 1e-5);
    EXPECT_FALSE(appearAt(late, 2'280'000));

    // 5 ms apart: two runs; the first fades out, the second fades in from its start.
    const std::vector<CameraRegion> gap5{region(0, 1000, 0.2, 0.5), region(1005, 1000, 0.8, 0.5)};
    const auto during = CameraRenderResolver::renderAt(millis(1002), gap5);
    ASSERT_TRUE(during);
    EXPECT_DOUBLE_EQ(during->placement.centerX, 0.2);
    EXPECT_LT(during->appear, 1.0);
    const auto second = CameraRenderResolver::renderAt(millis(1005), gap5);
    EXPECT_EQ(second->appear, 0.0);
    EXPECT_DOUBLE_EQ(second->placement.centerX, 0.8);

    // 100 ms apart: the fade-out is cut off by the second region.
    const std::vector<CameraRegion> gap100{region(0, 1000, 0.2, 0.5), region(1100, 1000, 0.8, 0.5)};
    EXPECT_GT(*appearAt(gap100, 1'099'999), 0.0);
    EXPECT_EQ(appearAt(gap100, 1'100'000), 0.0);
    EXPECT_DOUBLE_EQ(CameraRenderResolver::renderAt(millis(1100), gap100)->placement.centerX, 0.8);

    // Touching regions form one run: no dip at the seam.
    const std::vector<CameraRegion> touching{region(1000, 1000, 0.2, 0.5), region(2000, 1000, 0.8, 0.5)};
    EXPECT_EQ(appearAt(touching, 2'000'000), 1.0);
}

TEST(CameraRender, VanishUsesTheGlidingPlacementAtTheRunEnd) {
    // The second region is shorter than the glide: the overlay vanishes where it had got to.
    const std::vector<CameraRegion> regions{region(0, 1000, 0.2, 0.5), region(1000, 100, 0.8, 0.5)};
    const auto s = CameraRenderResolver::renderAt(millis(1150), regions);
    ASSERT_TRUE(s);
    const double e = curves::easeInOut.transform((100'000.0 - 1) / 350'000.0);
    EXPECT_NEAR(s->placement.centerX, 0.2 + 0.6 * e, 1e-12);
}

TEST(CameraRender, SeedRegion) {
    const CameraRegion seed = cameraSeedRegion(Duration(5'000'000), 0.85, 0.8);
    EXPECT_EQ(seed.startTime(), Duration::zero());
    EXPECT_EQ(seed.duration(), Duration(5'000'000));
    EXPECT_EQ(seed.size(), 0.22);
    EXPECT_EQ(seed.centerX(), 0.85);
    EXPECT_EQ(cameraSeedRegion(Duration::zero(), 0.5, 0.5).duration(), millis(1));
    EXPECT_EQ(cameraSeedRegion(Duration(-3), 0.5, 0.5).duration(), millis(1));
}

TEST(CameraSnap, PixelBoxKeepsTheMargin) {
    const QSizeF canvas(1000, 500);
    struct Case {
        double cx, cy, aspect, size;
        Rect expected;
    };
    const Case cases[] = {
        {0.5, 0.5, 1.0, 0.2, Rect::fromLTWH(400, 150, 200, 200)},
        {0.0, 0.0, 1.0, 0.2, Rect::fromLTWH(60, 30, 200, 200)},       // clamped into the top-left margin
        {1.0, 1.0, 2.0, 0.2, Rect::fromLTWH(740, 370, 200, 100)},     // bottom-right, wide
        {0.1, 0.5, 1.0, 1.0, Rect::fromLTWH(0, -250, 1000, 1000)},    // too big: centred on both axes
        {0.5, 0.5, std::nan(""), 0.2, Rect::fromLTWH(400, 150, 200, 200)},
        {0.5, 0.5, -1.0, 0.2, Rect::fromLTWH(400, 150, 200, 200)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cameraPixelBox(canvas, c.cx, c.cy, c.aspect, c.size), c.expected) << c.cx << "," << c.cy;
    }
}

TEST(CameraSnap, AnchorsAndSnapRadius) {
    const auto [hh, hw] = cameraHalfExtents(2.0, 1.0, 0.2);
    EXPECT_DOUBLE_EQ(hw, 0.1);
    EXPECT_DOUBLE_EQ(hh, 0.2);
    EXPECT_EQ(cameraHalfExtents(0.0, std::nan(""), 0.2), std::make_pair(0.1, 0.1));
    const auto anchors = cameraSnapAnchors(hh, hw);
    EXPECT_EQ(anchors[0], QPointF(0.16, 0.26));
    EXPECT_EQ(anchors[1], QPointF(0.5, 0.26));
    EXPECT_EQ(anchors[5], QPointF(0.94 - 0.1, 0.5));
    EXPECT_EQ(anchors[8], QPointF(0.94 - 0.1, 0.94 - 0.2));
    EXPECT_EQ(cameraSnapAnchors(0.5, 0.1)[0], QPointF(0.16, 0.5));  // no room vertically
    EXPECT_EQ(clampCameraCenterInView(0.0, 1.0, 0.2, 0.1), std::make_pair(0.16, 0.74));
    EXPECT_EQ(clampCameraCenterInView(0.3, 0.3, 0.6, 0.6), std::make_pair(0.5, 0.5));

    // A 1000 x 500 view: the top-left anchor is at (160, 130) px.
    const QSizeF view(1000, 500);
    const auto snapped = snapCameraCenter(view, 0.16 + 20.0 / 1000, 0.26, 1.0, 0.2);
    EXPECT_EQ(snapped.center, QPointF(0.16, 0.26));
    const auto diagonal = snapCameraCenter(view, 0.16 + 12.0 / 1000, 0.26 + 16.0 / 500, 1.0, 0.2);  // 20 px
    EXPECT_EQ(diagonal.center, QPointF(0.16, 0.26));
    const auto kept = snapCameraCenter(view, 0.16 + 23.0 / 1000, 0.26, 1.0, 0.2);
    EXPECT_NEAR(kept.center.x(), 0.183, 1e-12);
    EXPECT_NEAR(kept.center.y(), 0.26, 1e-12);
    // Far outside: clamped first, which lands on the bottom-right anchor.
    EXPECT_EQ(snapCameraCenter(view, 2.0, 2.0, 1.0, 0.2).center, QPointF(0.84, 0.74));
}

namespace {

// A stand-in camera picture: red left half, blue right half, with a light disc in the
// middle so a viewer can see the framing.
QImage testCameraImage(int w = 320, int h = 240) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.fillRect(0, 0, w / 2, h, QColor(200, 40, 40));
    p.fillRect(w / 2, 0, w - w / 2, h, QColor(40, 60, 200));
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(240, 210, 170));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(w / 2.0, h / 2.0), h * 0.3, h * 0.3);
    return img;
}

QImage blankCanvas(int w, int h, QColor fill = Qt::transparent) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(fill);
    return img;
}

bool allTransparent(const QImage& img) {
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            if (qAlpha(img.pixel(x, y)) != 0) return false;
        }
    }
    return true;
}

CameraSettings settingsWith(CameraSettings::Changes c) { return CameraSettings().copyWith(c); }

}  // namespace

TEST(CameraFramePainter, ShapesMirrorBorderAndOpacity) {
    const QImage camera = testCameraImage();
    const Rect r = Rect::fromLTWH(40, 20, 160, 100);

    // Opacity 0 or appear 0: nothing at all, not even the shadow.
    for (const auto& [opacity, appear] : {std::pair{0.0, 1.0}, std::pair{1.0, 0.0}}) {
        QImage canvas = blankCanvas(240, 160);
        QPainter p(&canvas);
        CameraFramePainter::paint(p, camera, r, CameraSettings(), opacity, appear);
        p.end();
        EXPECT_TRUE(allTransparent(canvas)) << opacity << " " << appear;
    }

    auto paintWith = [&](const CameraSettings& s) {
        QImage canvas = blankCanvas(240, 160);
        QPainter p(&canvas);
        CameraFramePainter::paint(p, camera, r, s, 1.0, 1.0);
        return canvas;
    };
    const auto plain = CameraSettings::Changes{.mirror = false, .shadow = false};
    // Roundness 0 is a sharp rectangle; 1 rounds the corners by half the shorter side.
    {
        auto c = plain;
        c.shape = CameraShape::horizontal;
        c.roundness = 0.0;
        EXPECT_EQ(qAlpha(paintWith(settingsWith(c)).pixel(41, 21)), 255);
        c.roundness = 1.0;
        const QImage round = paintWith(settingsWith(c));
        EXPECT_EQ(qAlpha(round.pixel(45, 25)), 0);
        EXPECT_EQ(qAlpha(round.pixel(120, 21)), 255);   // straight top edge of the stadium
        EXPECT_EQ(qAlpha(round.pixel(41, 70)), 255);    // the middle of the round end
    }
    // The picture: red on the left unmirrored, blue on the left mirrored.
    {
        const QImage unmirrored = paintWith(settingsWith(plain));
        EXPECT_GT(qRed(unmirrored.pixel(100, 70)), 150);
        auto c = plain;
        c.mirror = true;
        const QImage mirrored = paintWith(settingsWith(c));
        EXPECT_GT(qBlue(mirrored.pixel(100, 70)), 150);
        EXPECT_EQ(qAlpha(mirrored.pixel(41, 21)), 0);  // circle: the corner stays clear
    }
    // A border lies inside the rectangle; a shadow falls below it.
    {
        auto c = plain;
        c.shape = CameraShape::square;
        c.roundness = 0.0;
        c.borderWidth = 6.0;
        c.borderColor = 0xFF00FF00;
        const QImage bordered = paintWith(settingsWith(c));
        EXPECT_EQ(bordered.pixel(42, 70), 0xFF00FF00);
        EXPECT_EQ(qAlpha(bordered.pixel(38, 70)), 0);
        c.shadow = true;
        const QImage shadowed = paintWith(settingsWith(c));
        EXPECT_GT(qAlpha(shadowed.pixel(120, 125)), 2 * qAlpha(shadowed.pixel(120, 15)));
        EXPECT_EQ(qAlpha(bordered.pixel(120, 125)), 0);
    }
}

TEST(CameraFramePainter, CoverSourceRect) {
    EXPECT_EQ(CameraFramePainter::coverSrcRect(QSizeF(400, 300), Rect::fromLTWH(0, 0, 100, 100)),
              QRectF(50, 0, 300, 300));
    EXPECT_EQ(CameraFramePainter::coverSrcRect(QSizeF(400, 300), Rect::fromLTWH(0, 0, 200, 50)),
              QRectF(0, 100, 400, 100));
}

// Pictures for a reader: each shape at a corner, mid-glide between two corners, and half
// faded in.
TEST(CameraFramePainter, WritesPicturesOfEveryShape) {
    const QImage camera = testCameraImage(640, 480);
    const QSize canvasSize(960, 540);
    const std::vector<CameraRegion> regions{region(0, 1000, 0.0, 0.0, 0.22), region(1000, 1000, 1.0, 1.0, 0.3)};
    for (const CameraShape shape : {CameraShape::circle, CameraShape::square, CameraShape::horizontal,
                                    CameraShape::vertical, CameraShape::original}) {
        const CameraSettings settings =
            settingsWith({.shape = shape, .roundness = 0.35, .borderWidth = 4.0, .borderColor = 0xFFFFFFFF});
        QImage canvas = blankCanvas(canvasSize.width(), canvasSize.height());
        QPainter p(&canvas);
        QLinearGradient g(0, 0, canvasSize.width(), canvasSize.height());
        g.setColorAt(0, QColor(70, 110, 150));
        g.setColorAt(1, QColor(160, 120, 190));
        p.fillRect(canvas.rect(), g);
        const double aspect = pixelAspect(shape, 640.0 / 480.0);
        for (const std::int64_t t : {500'000, 1'175'000}) {
            const auto state = CameraRenderResolver::renderAt(us(t), regions);
            ASSERT_TRUE(state);
            const Rect box = cameraPixelBox(canvasSize, state->placement.centerX, state->placement.centerY, aspect,
                                            state->placement.size);
            CameraFramePainter::paint(p, camera, box, settings, 1.0, state->appear);
        }
        // Half appeared, in the lower left, to show the blur and rise of a fade-in.
        const Rect fading = cameraPixelBox(canvasSize, 0.0, 1.0, aspect, 0.18);
        CameraFramePainter::paint(p, camera, fading, settings, 1.0, 0.5);
        p.end();
        const QString name = QString::fromStdString(cameraShapeNames.nameString(shape));
        EXPECT_TRUE(canvas.save(quorvane::testing::outputDir() + "/camera_overlay_" + name + ".png"));
    }
}
