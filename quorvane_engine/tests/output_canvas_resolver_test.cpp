/*
 * Checks how a canvas is laid out around a video: padding is added first, then one dimension grows
 * until the wanted aspect is met, with the extra space split evenly on both sides. The resolver's
 * canvas size and video rectangle are compared with figures worked out by hand, and content
 * without area must give the empty canvas.
 */
#include <gtest/gtest.h>

#include "quorvane_engine/rendering/output_canvas_resolver.h"

using namespace quorvane;

TEST(OutputCanvasResolver, GrowsThePaddedVideoToTheAspect) {
    struct Case {
        const char* name;
        OutputAspect aspect;
        EdgeInsets padding;
        QSizeF video;
        QSizeF canvas;
        QPointF videoAt;
    };
    // For the square, 1920x1080 grows to 1920 high and half of the extra 840 puts the video at
    // 420. For 4:3, 1000x1000 is too narrow, so the width grows instead.
    const Case cases[] = {
        {"auto padded", OutputAspect::auto_, {40, 40, 40, 40}, {1920, 1080}, {2000, 1160}, {40, 40}},
        {"square", OutputAspect::square1x1, {}, {1920, 1080}, {1920, 1920}, {0, 420}},
        {"vertical", OutputAspect::vertical9x16, {}, {1920, 1080}, {1920, 1920 / 0.5625}, {0, (1920 / 0.5625 - 1080) / 2}},
        {"wide already", OutputAspect::wide16x9, {}, {1920, 1080}, {1920, 1080}, {0, 0}},
        {"4:3 grows sideways", OutputAspect::classic4x3, {}, {1000, 1000}, {4000.0 / 3, 1000}, {(4000.0 / 3 - 1000) / 2, 0}},
        {"uneven padding", OutputAspect::auto_, {100, 0, 0, 0}, {1000, 500}, {1100, 500}, {100, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ResolvedCanvas r = OutputCanvasResolver::resolve(c.aspect, c.padding, c.video);
        EXPECT_NEAR(r.canvasSize().width(), c.canvas.width(), 1e-9);
        EXPECT_NEAR(r.canvasSize().height(), c.canvas.height(), 1e-9);
        EXPECT_NEAR(r.videoRect().left(), c.videoAt.x(), 1e-9);
        EXPECT_NEAR(r.videoRect().top(), c.videoAt.y(), 1e-9);
        // The video keeps its own size; only the canvas around it grows.
        EXPECT_EQ(r.videoRect().size(), c.video);
    }
    // 9:16 of 1080p is not rounded.
    EXPECT_NEAR(OutputCanvasResolver::resolve(OutputAspect::vertical9x16, {}, {1920, 1080}).canvasSize().height(),
                3413.33, 0.01);
    // Left padding 100, right 0: the video sits 50 px right of the canvas centre.
    const ResolvedCanvas shifted = OutputCanvasResolver::resolve(OutputAspect::square1x1, {100, 0, 0, 0}, {1000, 500});
    // The padded box is 1100x500 and grows to 1100x1100. The video spans 100 to 1100 across, so
    // its centre is 600 against the canvas centre of 550.
    EXPECT_NEAR(shifted.videoRect().center().x() - shifted.canvasSize().width() / 2, 50, 1e-9);
}

TEST(OutputCanvasResolver, ContentWithoutAreaGivesTheEmptyCanvas) {
    // One zero or negative side is enough, and the padding of 20 must not produce a canvas by
    // itself.
    for (const QSizeF size : {QSizeF(0, 1080), QSizeF(1920, 0), QSizeF(-5, 10)}) {
        const ResolvedCanvas r = OutputCanvasResolver::resolve(OutputAspect::wide16x9, {20, 20, 20, 20}, size);
        EXPECT_EQ(r, ResolvedCanvas::empty());
        EXPECT_EQ(r.canvasSize(), QSizeF(0, 0));
        EXPECT_EQ(r.videoRect(), QRectF(0, 0, 0, 0));
    }
}
