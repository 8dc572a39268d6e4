/*
 * Exercises the camera bubble through its own calls instead of real mouse events: drag, resize,
 * tap, glide, fade and painting. A rig feeds the bubble a configuration and records what it
 * reports back through the preview, commit and select callbacks. Placements are fractions of a
 * 1000 x 500 canvas, with size measured against the width, so pixel moves translate easily.
 * Animations need two steps, moving the clock and then calling tick(), before the shown values
 * change.
 */
#include "vantlo/ui/widgets/camera_bubble.h"

#include <gtest/gtest.h>

#include <QPainter>

#include "test_support/test_support.h"
#include "vantlo/tests/fake_ui_clock.h"

namespace vantlo {
namespace {

using namespace std::chrono_literals;
using testing::FakeUiClock;
using quorvane::CameraPlacement;
using quorvane::CameraSettings;
using quorvane::CameraShape;

struct BubbleRig {
    std::shared_ptr<FakeUiClock> clock = std::make_shared<FakeUiClock>();
    std::vector<CameraPlacement> previews;
    int commits = 0;
    int selects = 0;
    bool alt = false;
    // Declared last so it is destroyed first, while the counters and the alt flag its callbacks
    // reach through this still exist.
    std::unique_ptr<AnimatedCameraBubble> bubble;

    // Each configuration reports to the same rig, so a test can replace it midway and keep
    // counting. The rig does not feed previews back as a new placement.
    AnimatedCameraBubble::Configuration config(CameraPlacement placement, bool selected = true, bool visible = true) {
        AnimatedCameraBubble::Configuration c;
        c.visible = visible;
        c.canvasSize = QSizeF(1000, 500);
        c.placement = placement;
        c.settings = CameraSettings();
        c.cameraAspect = 4.0 / 3.0;
        c.selected = selected;
        c.onPreview = [this](CameraPlacement p) { previews.push_back(p); };
        c.onCommit = [this] { ++commits; };
        c.onSelect = [this] { ++selects; };
        return c;
    }
    explicit BubbleRig(CameraPlacement placement = {0.3, 0.3, 0.2}, bool selected = true) {
        bubble = std::make_unique<AnimatedCameraBubble>(config(placement, selected), clock);
        bubble->setAltQuery([this] { return alt; });
        bubble->resize(1000, 500);
    }
};

TEST(CameraBubble, DragSnapsToTheCentreWithin22PxAndAltKeepsItFreeButOffTheEdges) {
    BubbleRig rig({0.3, 0.3, 0.2});
    // Grabbing the body already selects the bubble, before any movement.
    rig.bubble->beginDrag(AnimatedCameraBubble::Grip::body);
    EXPECT_EQ(rig.selects, 1);
    // The start is (300, 150). Both axes snap together, judged by the distance of the centre from
    // the middle of the canvas.
    rig.bubble->dragBy(190, 95);  // centre (490, 245): 11.2 px from the middle
    ASSERT_EQ(rig.previews.size(), 1u);
    EXPECT_DOUBLE_EQ(rig.previews.back().centerX, 0.5);
    EXPECT_DOUBLE_EQ(rig.previews.back().centerY, 0.5);
    // The move adds to the unsnapped 490, not to the snapped 500; otherwise the result would be
    // 0.47.
    rig.bubble->dragBy(-30, 0);  // raw (460, 245): 40 px away, no snap and no carried snap
    EXPECT_NEAR(rig.previews.back().centerX, 0.46, 1e-9);
    rig.alt = true;
    // Only 5 px from the middle vertically, so without Alt this would snap to 0.5; y stays at 245
    // / 500 = 0.49.
    rig.bubble->dragBy(40, 0);  // raw (500, 245): free with Alt
    EXPECT_NEAR(rig.previews.back().centerX, 0.5, 1e-9);
    EXPECT_NEAR(rig.previews.back().centerY, 0.49, 1e-9);
    rig.bubble->dragBy(5000, 5000);  // held 6 % from the edges
    // Alt is still held here, so it lifts the snapping but not the limits. Half the width is 100
    // px, which is 0.1 of the canvas width and 0.2 of its height.
    EXPECT_NEAR(rig.previews.back().centerX, 1 - 0.06 - 0.1, 1e-9);
    EXPECT_NEAR(rig.previews.back().centerY, 1 - 0.06 - 0.2, 1e-9);  // half height 0.1 x 2 (canvas aspect)
    rig.bubble->endDrag();
    // Four previews were sent on the way, but the commit comes once, at the end of the drag.
    EXPECT_EQ(rig.commits, 1);
}

TEST(CameraBubble, HandlesResizeAlongTheirDiagonalWithinLimits) {
    struct Case {
        AnimatedCameraBubble::Grip grip;
        double dx, dy, expected;
    };
    const double max = AnimatedCameraBubble::maximumSize(1.0, QSizeF(1000, 500));
    // 0.88 x 500 = 440 px, expressed as a share of the 1000 px width.
    EXPECT_NEAR(max, 0.44, 1e-9);  // 88 % of the height
    // The centre stays put, so a pull grows both sides. Pulling br by (100, 0) averages to 50 px
    // outwards per axis, hence 100 px more width and 0.2 + 0.1 = 0.3; on tl the same pull points
    // inwards and gives 0.1. For tr, 50 px up adds 50 px. The two 900 px pulls run into the lower
    // limit 0.05 and the maximum.
    for (const Case c : {Case{AnimatedCameraBubble::Grip::br, 100, 0, 0.3}, Case{AnimatedCameraBubble::Grip::tl, 100, 0, 0.1},
                         Case{AnimatedCameraBubble::Grip::tr, 0, -50, 0.25}, Case{AnimatedCameraBubble::Grip::bl, 900, 0, 0.05},
                         Case{AnimatedCameraBubble::Grip::br, 900, 0, max}}) {
        // A new rig per case, so the size starts at 0.2 and the counters at zero.
        BubbleRig rig({0.5, 0.5, 0.2});
        rig.bubble->beginDrag(c.grip);
        rig.bubble->dragBy(c.dx, c.dy);
        rig.bubble->endDrag();
        ASSERT_EQ(rig.previews.size(), 1u);
        EXPECT_NEAR(rig.previews[0].size, c.expected, 1e-9);
        EXPECT_DOUBLE_EQ(rig.previews[0].centerX, 0.5);
        EXPECT_EQ(rig.commits, 1);
    }
}

TEST(CameraBubble, TapAndDragSelectAndHandlesOnlyWhenSelected) {
    BubbleRig rig({0.5, 0.5, 0.2}, false);
    // The bubble is 200 px wide around (500, 250), which puts its corners at (400, 150) and (600,
    // 350).
    EXPECT_EQ(rig.bubble->gripAt(QPointF(400, 150)), AnimatedCameraBubble::Grip::none);  // a handle's place
    EXPECT_EQ(rig.bubble->gripAt(QPointF(500, 250)), AnimatedCameraBubble::Grip::body);
    rig.bubble->tap();
    EXPECT_EQ(rig.selects, 1);
    // tap() merely reports the wish to be selected; the handles appear once a configuration says
    // so.
    rig.bubble->setConfiguration(rig.config({0.5, 0.5, 0.2}, true));
    EXPECT_EQ(rig.bubble->gripAt(QPointF(400, 150)), AnimatedCameraBubble::Grip::tl);
    EXPECT_EQ(rig.bubble->gripAt(QPointF(600, 350)), AnimatedCameraBubble::Grip::br);
    // A vanishing bubble cannot be edited.
    rig.bubble->setConfiguration(rig.config({0.5, 0.5, 0.2}, true, false));
    EXPECT_EQ(rig.bubble->gripAt(QPointF(500, 250)), AnimatedCameraBubble::Grip::none);
}

TEST(CameraBubble, GlidesOnlyWithAnimateMovesAndFadesOut) {
    BubbleRig rig({0.3, 0.3, 0.2});
    auto next = rig.config({0.7, 0.3, 0.2});
    rig.bubble->setConfiguration(next);  // no animateMoves: jumps
    EXPECT_DOUBLE_EQ(rig.bubble->shownPlacement().centerX, 0.7);
    next = rig.config({0.3, 0.3, 0.2});
    next.animateMoves = true;
    rig.bubble->setConfiguration(next);
    // A glide starts from the place shown so far, so nothing has moved before time passes.
    EXPECT_DOUBLE_EQ(rig.bubble->shownPlacement().centerX, 0.7);
    rig.clock->advance(60ms);
    // 60 ms into the glide; the next checks fall at 150 ms and 350 ms.
    rig.bubble->tick();
    const double early = rig.bubble->shownPlacement().centerX;
    EXPECT_LT(early, 0.7);
    EXPECT_GT(early, 0.3);
    rig.clock->advance(90ms);
    rig.bubble->tick();
    EXPECT_LT(rig.bubble->shownPlacement().centerX, 0.3);  // the overshoot before it settles
    rig.clock->advance(200ms);
    rig.bubble->tick();
    // The end value is exact, with no remainder left from the overshoot.
    EXPECT_DOUBLE_EQ(rig.bubble->shownPlacement().centerX, 0.3);
    EXPECT_DOUBLE_EQ(rig.bubble->appear(), 1.0);
    rig.bubble->setConfiguration(rig.config({0.3, 0.3, 0.2}, true, false));
    // Hiding fades over time: partly visible after 140 ms, gone after 340 ms.
    rig.clock->advance(140ms);
    rig.bubble->tick();
    EXPECT_GT(rig.bubble->appear(), 0.0);
    EXPECT_LT(rig.bubble->appear(), 1.0);
    rig.clock->advance(200ms);
    rig.bubble->tick();
    EXPECT_DOUBLE_EQ(rig.bubble->appear(), 0.0);
    EXPECT_FALSE(rig.bubble->animating());
}

QImage cameraPicture() {
    // 320 x 240 matches the 4:3 camera aspect in the rig's configuration.
    QImage image(320, 240, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    QLinearGradient g(0, 0, 320, 240);
    g.setColorAt(0, QColor(0x2a, 0x9d, 0x8f));
    g.setColorAt(1, QColor(0xe7, 0x6f, 0x51));
    p.fillRect(image.rect(), g);
    p.setPen(QPen(Qt::white, 6));
    // The letter on the left and the off-centre ellipse make the picture asymmetric, so mirroring
    // can be seen.
    p.drawText(QRectF(0, 0, 120, 240), Qt::AlignCenter, QStringLiteral("L"));
    p.setBrush(QColor(0xf4, 0xa2, 0x61));
    p.drawEllipse(QPointF(200, 110), 60, 70);
    return image;
}

TEST(CameraBubble, Pictures) {
    struct Shot {
        const char* name;
        CameraShape shape;
        double border;
        bool shadow;
        bool mirror;
        bool selected;
        bool vanishing;
    };
    // The sheet has room for five columns of 400 px; another shot needs a wider sheet.
    const Shot shots[] = {{"circle", CameraShape::circle, 0, false, false, false, false},
                          {"rounded_border_shadow", CameraShape::horizontal, 6, true, false, false, false},
                          {"mirrored", CameraShape::square, 0, true, true, false, false},
                          {"selected", CameraShape::circle, 3, true, false, true, false},
                          {"half_vanished", CameraShape::circle, 3, true, false, false, true}};
    QImage sheet(5 * 400, 260, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0x22, 0x24, 0x2c));
    int column = 0;
    for (const Shot& s : shots) {
        BubbleRig rig({0.5, 0.5, 0.45}, s.selected);
        auto config = rig.config({0.5, 0.5, 0.45}, s.selected);
        config.canvasSize = QSizeF(400, 260);
        config.settings = CameraSettings(CameraSettings::Options{.shape = s.shape, .roundness = 0.35, .mirror = s.mirror,
                                                                .borderWidth = s.border, .shadow = s.shadow});
        rig.bubble->setConfiguration(config);
        rig.bubble->setFrameSource([] { return cameraPicture(); });
        if (s.vanishing) {
            // The bubble must first be configured as visible, since the fade starts from there;
            // 100 ms later it is caught partway.
            config.visible = false;
            rig.bubble->setConfiguration(config);
            rig.clock->advance(100ms);
            rig.bubble->tick();
        }
        // Ends with each pass, so the sheet is free for the next painter and for saving.
        QPainter p(&sheet);
        p.translate(column * 400, 0);
        // Keeps a shadow or border from spilling into the neighbouring column.
        p.setClipRect(QRect(0, 0, 400, 260));
        rig.bubble->paintBubble(p);
        ++column;
    }
    // The test checks that the sheet can be written; how the bubbles look is left to whoever opens
    // it.
    EXPECT_TRUE(sheet.save(quorvane::testing::outputDir() + QStringLiteral("/camera_bubble.png")));
}

}  // namespace
}  // namespace vantlo
