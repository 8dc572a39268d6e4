/*
 * Pins down how CursorOverlayPainter draws the cursor: how long its motion trail is, what lands on
 * the canvas and when a repaint is due. The tests make a synthetic recording, wrap it in inputs
 * with equal video and screen size, and vary a few fields from there. The blur program and the
 * sprite cache are static and outlive a test, so the tests that depend on them set them first.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include "quorvane_engine/rendering/cursor_overlay_painter.h"
#include "test_support/test_support.h"

using namespace quorvane;
using namespace std::chrono_literals;

namespace {

// A cursor moving right at `pxPerSec`, sampled every 16 ms from x = 100.
std::shared_ptr<const CursorRecording> steady(double pxPerSec, std::int64_t stepUs = 16'000) {
    std::vector<CursorPosition> samples;
    for (std::int64_t t = 0; t <= 1'000'000; t += stepUs) samples.emplace_back(100 + pxPerSec * double(t) / 1e6, 300, t);
    return std::make_shared<const CursorRecording>(std::move(samples));
}

CursorOverlayPainter::Inputs inputs(std::shared_ptr<const CursorRecording> recording, Duration t) {
    CursorOverlayPainter::Inputs in;
    in.recording = std::move(recording);
    in.t = t;
    in.videoSize = QSizeF(1920, 1080);
    in.screenSize = QSizeF(1920, 1080);
    in.blurAmount = 1.0;
    in.cursorSize = 2.0;
    return in;
}

}  // namespace

TEST(CursorOverlayPainter, TrailFollowsSpeedGateAndCap) {
    const struct {
        double speed;
        double trail;
    } cases[] = {{400, 0}, {2000, 100}, {5000, 150}};
    // The expected 100 at 2000 px/s is 50 ms of travel. At 5000 px/s the same 50 ms would give
    // 250, but the cap holds the trail at 150; at 400 px/s it would give 20, but the speed gate
    // leaves 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        const CursorOverlayPainter painter(inputs(steady(c.speed), 500ms));
        EXPECT_NEAR(painter.trailVectorForBlur(1, 1).x(), c.trail, 0.5);
    }
    // Samples 64 ms apart inside the exposure: no blur.
    EXPECT_EQ(CursorOverlayPainter(inputs(steady(2000, 64'000), 512ms)).trailVectorForBlur(1, 1), QPointF(0, 0));
    // A jump of 300 units right after a 100 ms pause: no blur.
    std::vector<CursorPosition> jump{{100, 300, 0}, {100, 300, 380'000}, {100, 300, 480'000}, {400, 300, 496'000}};
    // 300 units in the 16 ms from 480 to 496 ms is 18,750 units per second, far above the 2000
    // that does blur. The pause before it must therefore outweigh the speed.
    EXPECT_EQ(CursorOverlayPainter(inputs(std::make_shared<const CursorRecording>(jump), 500ms)).trailVectorForBlur(1, 1),
              QPointF(0, 0));
    // The same 2000 px/s path gave a trail of 100 above, so the zero here comes from the blur
    // amount alone.
    auto off = inputs(steady(2000), 500ms);
    off.blurAmount = 0;
    EXPECT_EQ(CursorOverlayPainter(off).trailVectorForBlur(1, 1), QPointF(0, 0));
}

TEST(CursorOverlayPainter, DrawsBlurredPlainAndHidden) {
    const auto recording = steady(2000);
    const auto render = [&](CursorOverlayPainter::Inputs in, const QString& name) {
        // The position is set apart from the recording and has to agree with it: at 500 ms the
        // 2000 px/s path is at 100 + 2000 × 0.5 = 1100.
        in.position = QPointF(1100, 300);
        QImage canvas(1920, 600, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QPainter p(&canvas);
        CursorOverlayPainter(in).paint(p, QSizeF(1920, 1080));
        // Painting has to end before canvas is replaced by its crop, as a QPainter must not
        // outlast the image it is active on.
        p.end();
        canvas = canvas.copy(900, 200, 300, 200);
        canvas.save(quorvane::testing::outputDir() + "/cursor_overlay_" + name + ".png");
        return canvas;
    };
    // Counts the pixels in columns x0 up to but not including x1 that are darker than gray 200. On
    // the white canvas, such a pixel shows that something was drawn.
    const auto dark = [](const QImage& image, int x0, int x1) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = x0; x < x1; ++x) count += qGray(image.pixel(x, y)) < 200;
        return count;
    };
    // The order matters: the first picture needs the program absent, and loading it then sets the
    // static program that the second picture uses.
    CursorOverlayPainter::setMotionBlurProgramForTesting(nullptr);
    const QImage stamped = render(inputs(recording, 500ms), "stamped");
    ASSERT_NE(quorvane::testing::runTask(CursorOverlayPainter::ensureMotionBlurProgramLoaded()), nullptr);
    ASSERT_NE(CursorOverlayPainter::motionBlurProgram(), nullptr);
    const QImage shaded = render(inputs(recording, 500ms), "program");
    auto still = inputs(recording, 500ms);
    still.blurAmount = 0;
    const QImage plain = render(still, "plain");
    // Trails reach back (left of the cursor at x = 200 of the crop); the plain glyph does not.
    EXPECT_EQ(dark(plain, 100, 190), 0);
    // The columns stop at 190, 10 px short of the cursor position, so the glyph's own edge is not
    // mistaken for a trail.
    EXPECT_GT(dark(stamped, 120, 190), 0);
    EXPECT_GT(dark(shaded, 120, 190), 0);

    // The blur amount stays at 1 here, so a reveal of 0 has to suppress the trail along with the
    // glyph.
    auto hidden = inputs(recording, 500ms);
    hidden.reveal = 0;
    const QImage none = render(hidden, "hidden");
    EXPECT_EQ(dark(none, 0, 300), 0);
    // Blur is off, so the dark pixels must come from the half-revealed glyph itself.
    auto half = inputs(recording, 500ms);
    half.reveal = 0.5;
    half.blurAmount = 0;
    EXPECT_GT(dark(render(half, "half_revealed"), 0, 300), 0);
}

TEST(CursorOverlayPainter, SpriteCacheKeepsEightAndRepaintsOnChanges) {
    // Clearing the cache first keeps sprites painted by earlier tests out of the count below.
    CursorOverlayPainter::clearSpriteCacheForTesting();
    CursorOverlayPainter::setMotionBlurProgramForTesting(nullptr);
    QImage canvas(400, 300, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&canvas);
    // Nine different sizes, 1.0 to 1.8, ask for nine sprites, one more than the cache may hold.
    // The pixels are never read, so the canvas needs no fill.
    for (int i = 0; i < 9; ++i) {
        auto in = inputs(steady(2000), 500ms);
        in.position = QPointF(1100, 300);
        in.cursorSize = 1.0 + 0.1 * i;
        CursorOverlayPainter(in).paint(p, QSizeF(1920, 1080));
    }
    EXPECT_EQ(CursorOverlayPainter::spriteCacheSizeForTesting(), 8);

    // The variants are copies of base and share its recording object, which leaves the field
    // changed in each as the difference.
    const auto base = inputs(steady(2000), 500ms);
    EXPECT_FALSE(CursorOverlayPainter(base).shouldRepaint(CursorOverlayPainter(base)));
    auto moved = base;
    moved.t = 501ms;
    EXPECT_TRUE(CursorOverlayPainter(moved).shouldRepaint(CursorOverlayPainter(base)));
    auto tuned = base;
    tuned.blurTuning = base.blurTuning.copyWith({.maxTrailPx = 100.0});
    EXPECT_TRUE(CursorOverlayPainter(tuned).shouldRepaint(CursorOverlayPainter(base)));
    auto sameSpring = base, otherSpring = base;
    // Two separate objects with equal parameters: a comparison by pointer would ask for a repaint
    // here.
    sameSpring.clickSpring = std::make_shared<const ClickSpring>(350.0, 1.0, 1.0);
    otherSpring.clickSpring = std::make_shared<const ClickSpring>(350.0, 1.0, 1.0);
    EXPECT_FALSE(CursorOverlayPainter(sameSpring).shouldRepaint(CursorOverlayPainter(otherSpring)));
}
