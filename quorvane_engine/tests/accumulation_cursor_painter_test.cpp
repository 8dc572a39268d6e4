#include <gtest/gtest.h>

#include <cmath>

#include <QtConcurrent/QtConcurrentRun>

#include "quorvane_engine/rendering/accumulation_cursor_painter.h"
#include "quorvane_engine/rendering/click_effect_painter.h"
#include "quorvane_engine/rendering/cursor_glyph_painter.h"
#include "quorvane_engine/tests/cursor_paint_test_util.h"

using namespace quorvane;
using namespace quorvane::testing;

namespace {

constexpr std::int64_t ms = 1000;

// A cursor moving right along y = 200 at `pxPerMs`, starting at x = 100, sampled every 4 ms;
// `pressed` marks the samples with the button down.
std::shared_ptr<const CursorRecording> stroke(double pxPerMs, std::int64_t endMs = 3000,
                                              std::function<bool(std::int64_t)> pressed = {}) {
    std::vector<CursorPosition> samples;
    for (std::int64_t t = 0; t <= endMs; t += 4) {
        samples.emplace_back(100 + pxPerMs * double(t), 200, t * ms, pressed && pressed(t));
    }
    return std::make_shared<const CursorRecording>(std::move(samples));
}

AccumulationCursorPainter::Inputs baseInputs(std::shared_ptr<const CursorRecording> recording, std::int64_t tMs) {
    AccumulationCursorPainter::Inputs in;
    const auto at = recording->getPositionAt(tMs * ms);
    in.recording = std::move(recording);
    in.t = Duration(tMs * ms);
    in.videoSize = QSizeF(1200, 400);
    in.videoRect = QRectF(0, 0, 1200, 400);
    in.position = QPointF(at->x(), at->y());
    in.exposureMs = 150;
    in.sampleCount = 32;
    in.cursorStyle = CursorStyle::classic;
    return in;
}

QImage paintWith(const AccumulationCursorPainter::Inputs& in) {
    return paintedCanvas(1200, 400, [&](QPainter& p) { AccumulationCursorPainter(in).paint(p, QSizeF(1200, 400)); });
}

SourceOrderedClipList twoRuns() {
    // Two pieces with a cut between 1 s and 2 s.
    return SourceOrderedClipList({ClipSlice(Duration(0), Duration(1000 * ms)),
                                  ClipSlice(Duration(2000 * ms), Duration(3000 * ms))});
}

}  // namespace

TEST(AccumulationCursor, ZeroExposureIsOnePlainDrawOfTheSprite) {
    auto in = baseInputs(stroke(2.0), 200);
    in.exposureMs = 0;
    const QImage accumulated = paintWith(in);
    in.sampleCount = 1;
    EXPECT_EQ(maxDifference(accumulated, paintWith(in)), 0);
    const QImage plain = paintedCanvas(1200, 400, [&](QPainter& p) {
        paintCursorGlyph(p, in.position, CursorStyle::classic, 32);
    });
    EXPECT_LE(maxDifference(accumulated, plain), 1);
    in.sampleCount = 0;
    EXPECT_EQ(maxAlpha(paintWith(in)), 0);

    // On a display of pixel ratio 2 the sprite and the summing layer keep its resolution.
    in.sampleCount = 32;
    in.pixelRatio = 2.0;
    const auto atRatio2 = [](const std::function<void(QPainter&)>& paint) {
        return paintedCanvas(2400, 800, [&](QPainter& p) {
            p.scale(2, 2);
            paint(p);
        });
    };
    const QImage sharp2 = atRatio2([&](QPainter& p) { AccumulationCursorPainter(in).paint(p, QSizeF(1200, 400)); });
    const QImage plain2 = atRatio2([&](QPainter& p) { paintCursorGlyph(p, in.position, CursorStyle::classic, 32); });
    EXPECT_LE(maxDifference(sharp2, plain2), 1);
}

TEST(AccumulationCursor, FastStrokeLeavesATrail) {
    // 2 px per ms: 300 px of travel during a 150 ms shutter.
    auto in = baseInputs(stroke(2.0), 400);
    const QImage blurred = paintWith(in);
    in.exposureMs = 0;
    const QImage sharp = paintWith(in);
    saveOnBackdrop(blurred, "cursor_stroke_fast_blurred.png");
    saveOnBackdrop(sharp, "cursor_stroke_fast_sharp.png");
    // A brisk but ordinary move: 0.5 px per ms, a 75 px trail.
    auto brisk = baseInputs(stroke(0.5), 400);
    saveOnBackdrop(paintWith(brisk), "cursor_stroke_brisk_blurred.png");

    EXPECT_EQ(maxAlpha(sharp), 255);
    // Each stamp holds 1/32 of the weight; where stamps overlap the trail is denser, but never
    // as solid as the resting cursor.
    EXPECT_LT(maxAlpha(blurred), 160);
    const QRect trail = opaqueBox(blurred, 2);
    const QRect glyph = opaqueBox(sharp, 2);
    EXPECT_NEAR(glyph.left() - trail.left(), 300, 12);
    EXPECT_EQ(trail.right(), glyph.right());
}

TEST(AccumulationCursor, RestingCursorStaysSharpAndNegativeTimesAreDropped) {
    // Stamps before time 0 are dropped; the kept ones share the full opacity.
    auto in = baseInputs(stroke(0.0), 20);
    const QImage early = paintWith(in);
    in.exposureMs = 0;
    EXPECT_EQ(maxDifference(early, paintWith(in)), 0);
    EXPECT_EQ(maxAlpha(early), 255);
}

TEST(AccumulationCursor, TrailStopsAtTheStartOfTheRun) {
    // 0.3 px per ms: at 2.03 s the cursor is at x = 709; 150 ms earlier, across the cut, 664.
    auto in = baseInputs(stroke(0.3), 2030);
    const int withoutClips = opaqueBox(paintWith(in), 2).left();
    in.clips = twoRuns();
    const int withClips = opaqueBox(paintWith(in), 2).left();
    EXPECT_NEAR(withoutClips, 664 - 2, 3);
    EXPECT_NEAR(withClips, 700 - 2, 3);
}

TEST(AccumulationCursor, CameraCorrectionFollowsThePanningCamera) {
    // The camera tracks the cursor exactly: every stamp lands on the focal point, no trail.
    const auto recording = stroke(2.0);
    auto in = baseInputs(recording, 400);
    in.sceneFocal = in.position;
    in.sceneZoom = 2.0;
    in.sceneFocalAt = std::make_shared<const AccumulationCursorPainter::FocalAtFn>([recording](std::int64_t s) {
        const auto p = recording->getPositionAt(s);
        return QPointF(p->x(), p->y());
    });
    in.sceneZoomAt = std::make_shared<const AccumulationCursorPainter::ZoomAtFn>([](std::int64_t) { return 2.0; });
    const QImage corrected = paintWith(in);
    EXPECT_EQ(maxAlpha(corrected), 255);
    in.exposureMs = 0;
    EXPECT_LE(maxDifference(corrected, paintWith(in)), 1);
}

TEST(AccumulationCursor, RevealFadesThroughABlurredScaledLayer) {
    auto in = baseInputs(stroke(0.0), 500);
    const QImage full = paintWith(in);
    in.reveal = 0.9995;
    EXPECT_EQ(maxDifference(full, paintWith(in)), 0);
    in.reveal = 0.5;
    const QImage half = paintWith(in);
    EXPECT_GT(maxAlpha(half), 20);
    EXPECT_LE(maxAlpha(half), 129);
    // Scaled by 1.14 about the cursor and blurred with sigma 6: larger than the plain glyph.
    EXPECT_GT(opaqueBox(half, 2).height(), opaqueBox(full, 2).height() * 1.14);
    in.reveal = 0;
    EXPECT_EQ(maxAlpha(paintWith(in)), 0);

    // For the eye: with a shadow, fully shown, half revealed and nearly hidden.
    QImage sheet = transparentCanvas(600, 200);
    {
        QPainter p(&sheet);
        auto look = baseInputs(stroke(0.0), 500);
        look.cursorShadow = 1.0;
        look.cursorSize = 1.5;
        look.videoRect = QRectF(0, -100, 1200, 400);
        for (const double reveal : {1.0, 0.5, 0.15}) {
            look.reveal = reveal;
            AccumulationCursorPainter(look).paint(p, QSizeF(600, 200));
            look.videoRect.translate(200, 0);
        }
    }
    saveOnBackdrop(sheet, "cursor_reveal_with_shadow.png");
    // A video size without area puts the anchor at the middle of the video rectangle.
    in.reveal = 0.5;
    in.videoSize = QSizeF(0, 400);
    EXPECT_GT(maxAlpha(paintWith(in)), 0);
}

TEST(AccumulationCursor, PressBeforeTheRunGivesNeitherRippleNorPulse) {
    // Held from 0.9 s to 2.5 s, across the cut; the frame at 2.1 s lies in the second run.
    const auto held = [](std::int64_t t) { return t >= 900 && t < 2500; };
    auto in = baseInputs(stroke(0.0, 3000, held), 2100);
    in.clips = twoRuns();
    in.cursorClickEffect = CursorClickEffect::ripple;
    const QImage pressed = paintWith(in);
    in.recording = stroke(0.0, 3000);
    EXPECT_EQ(maxDifference(pressed, paintWith(in)), 0);

    // A press inside the run shows its ripple and shrinks the glyph.
    in.recording = stroke(0.0, 3000, [](std::int64_t t) { return t >= 2000 && t < 2500; });
    const QImage inRun = paintWith(in);
    saveOnBackdrop(inRun, "cursor_press_in_run.png");
    const QRect ring = opaqueBox(inRun, 10);
    EXPECT_GT(ring.width(), 100);  // radius about 2.4 × 32 at 100 ms
}

TEST(AccumulationCursor, ShadowAndShapeChangeBlur) {
    auto in = baseInputs(stroke(0.0), 500);
    const QImage plain = paintWith(in);
    in.cursorShadow = 1.0;
    const QImage shadowed = paintWith(in);
    EXPECT_GT(opaqueBox(shadowed, 8).bottom(), opaqueBox(plain, 8).bottom());

    // The shape turns to an I-beam at 450 ms, inside the shutter of the frame at 500 ms.
    std::vector<CursorPosition> samples;
    for (std::int64_t t = 0; t <= 1000; t += 4) {
        samples.emplace_back(400, 200, t * ms, false, t < 450 ? CursorState::arrow : CursorState::iBeam);
    }
    in = baseInputs(std::make_shared<const CursorRecording>(std::move(samples)), 500);
    const QImage crisp = paintWith(in);
    in.typeChangeBlurSigmaPx = 6;
    const QImage softened = paintWith(in);
    EXPECT_GT(maxDifference(crisp, softened), 10);
}

TEST(AccumulationCursor, SpriteCacheKeepsTheSixNewest) {
    AccumulationCursorPainter::clearSpriteCachesForTesting();
    auto in = baseInputs(stroke(0.0), 100);
    in.exposureMs = 0;
    for (int i = 0; i < 7; ++i) {
        in.cursorSize = 0.5 + 0.1 * i;
        paintWith(in);
    }
    const auto keys = AccumulationCursorPainter::glyphSpriteKeys();
    ASSERT_EQ(keys.size(), 6u);
    EXPECT_DOUBLE_EQ(keys.front().glyphSize, (0.5 + 0.1) * 32);
    EXPECT_DOUBLE_EQ(keys.back().glyphSize, (0.5 + 0.6) * 32);
    // A hit makes the key the newest.
    in.cursorSize = 0.6;
    paintWith(in);
    EXPECT_DOUBLE_EQ(AccumulationCursorPainter::glyphSpriteKeys().back().glyphSize, 0.6 * 32);
    EXPECT_EQ(AccumulationCursorPainter::glyphSpriteKeys().size(), 6u);
    EXPECT_TRUE(AccumulationCursorPainter::shadowSpriteKeys().empty());
}

TEST(AccumulationCursor, ShouldRepaintOnAnyInputChange) {
    const auto base = baseInputs(stroke(1.0), 300);
    const AccumulationCursorPainter old(base);
    EXPECT_FALSE(AccumulationCursorPainter(base).shouldRepaint(old));
    using Edit = std::function<void(AccumulationCursorPainter::Inputs&)>;
    const Edit edits[] = {
        [](auto& in) { in.recording = stroke(1.0); },
        [](auto& in) { in.t += Duration(1); },
        [](auto& in) { in.position.rx() += 1e-9; },
        [](auto& in) { in.videoRect.translate(1e-9, 0); },
        [](auto& in) { in.positionAt = std::make_shared<const AccumulationCursorPainter::PositionAtFn>(); },
        [](auto& in) { in.clips = twoRuns(); },
        [](auto& in) { in.cursorLoopEnd = Duration(0); },
        [](auto& in) { in.sampleCount = 16; },
        [](auto& in) { in.cursorStyle = CursorStyle::dot; },
        [](auto& in) { in.cursorState = CursorState::iBeam; },
        [](auto& in) { in.sceneFocal = QPointF(1, 1); },
        [](auto& in) { in.cursorPostProcess = CursorPostProcess({.removeShakes = true}); },
        [](auto& in) { in.clickSpring = ClickSpring(300, 1.0); },
        [](auto& in) { in.cursorClickEffect = CursorClickEffect::ripple; },
        [](auto& in) { in.cursorShadow = 0.5; },
        [](auto& in) { in.reveal = 0.5; },
    };
    for (std::size_t i = 0; i < std::size(edits); ++i) {
        auto in = base;
        edits[i](in);
        EXPECT_TRUE(AccumulationCursorPainter(in).shouldRepaint(old)) << "edit " << i;
    }
    // Equal clip lists and post-process options compare by value.
    auto withClips = base;
    withClips.clips = twoRuns();
    auto otherClips = base;
    otherClips.clips = twoRuns();
    EXPECT_FALSE(AccumulationCursorPainter(otherClips).shouldRepaint(AccumulationCursorPainter(withClips)));
}

TEST(AccumulationCursor, ShadowMadeOnAWorkerThenPaintedAsMadeInPlace) {
    struct Case {
        CursorState state;
        CursorStyle style;
        bool skipped;  // left out until made (a shape drawn from vectors alone)
    } cases[] = {
        {CursorState::arrow, CursorStyle::classic, true},
        {CursorState::iBeam, CursorStyle::dot, true},
        {CursorState::iBeam, CursorStyle::modernDark, false},
    };
    for (const Case& c : cases) {
        AccumulationCursorPainter::clearSpriteCachesForTesting();
        std::vector<CursorPosition> samples;
        for (std::int64_t t = 0; t <= 1000; t += 4) samples.emplace_back(400, 200, t * ms, false, c.state);
        auto in = baseInputs(std::make_shared<const CursorRecording>(std::move(samples)), 500);
        in.cursorStyle = c.style;
        in.cursorState = c.state;
        in.cursorShadow = 0.4;
        in.pixelRatio = 2.0;
        const QImage plain = [&] {
            auto none = in;
            none.cursorShadow = 0;
            return paintWith(none);
        }();
        const auto paintSkipping = [&] {
            return paintedCanvas(1200, 400, [&](QPainter& p) {
                AccumulationCursorPainter painter(in);
                painter.setSkipsUnpreparedShadow(true);
                painter.paint(p, QSizeF(1200, 400));
            });
        };
        const AccumulationCursorPainter painter(in);
        EXPECT_EQ(painter.prepared(), !c.skipped);
        const QImage before = paintSkipping();
        EXPECT_EQ(maxDifference(before, plain) == 0, c.skipped) << int(c.state) << " " << int(c.style);
        // Made off the UI thread (a cache reached there that must not be stops the program).
        QtConcurrent::run([look = *painter.shadowLook()] { AccumulationCursorPainter::prepareShadow(look); })
            .waitForFinished();
        EXPECT_TRUE(painter.prepared());
        const QImage after = paintSkipping();
        AccumulationCursorPainter::clearSpriteCachesForTesting();
        EXPECT_EQ(maxDifference(after, paintWith(in)), 0);
        EXPECT_GT(maxDifference(after, plain), 0);
    }
}
