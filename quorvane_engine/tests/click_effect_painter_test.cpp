/*
 * Checks how clicks and shadows change the drawn cursor, both as plain numbers, such as the pulse
 * factor or the ring's size at a given age, and as pictures. Painted cases draw on a transparent
 * canvas and measure the alpha that results: its maximum, bounding box, centre or difference from
 * a second picture. Ages and timestamps are in microseconds. One case saves a strip for a reader;
 * another builds the shadow by its own steps and wants the same pixels, so a change to the
 * shadow's factors has to be made in both places.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "quorvane_engine/effects/gaussian_blur.h"
#include "quorvane_engine/rendering/click_effect_painter.h"
#include "quorvane_engine/rendering/cursor_glyph_painter.h"
#include "quorvane_engine/tests/cursor_paint_test_util.h"

using namespace quorvane;
using namespace quorvane::testing;

namespace {

constexpr std::int64_t ms = 1000;
const ClickSpring kDefaultSpring(350, 1.0, 1.0);

// The weighted centre of a picture's alpha.
QPointF alphaCentroid(const QImage& image) {
    double sx = 0, sy = 0, total = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const double a = qAlpha(image.pixel(x, y));
            // Pixel centres count, not corners: an even picture 400 wide then has its centre at
            // 200 and not at 199.5.
            sx += a * (x + 0.5);
            sy += a * (y + 0.5);
            total += a;
        }
    }
    // A fully transparent picture has no centre; it gives (0, 0) instead of a division by zero.
    return total > 0 ? QPointF(sx / total, sy / total) : QPointF();
}

}  // namespace

TEST(PressPulse, HoldAndRelease) {
    EXPECT_DOUBLE_EQ(pressPulseMultiplier(std::nullopt, std::nullopt, kDefaultSpring), 1.0);
    // A negative age means the press is still to come, which counts as no press.
    EXPECT_DOUBLE_EQ(pressPulseMultiplier(-5, std::nullopt, kDefaultSpring), 1.0);
    // Held: eases towards 0.86 (critically damped: 0.922 after 100 ms, 0.9 near 134 ms).
    EXPECT_NEAR(pressPulseMultiplier(100 * ms, std::nullopt, kDefaultSpring), 0.922, 0.002);
    // This check and the next bracket the crossing of 0.9. The held curve fits 0.86 + 0.14 × (1 +
    // wt) × e^(-wt) with w = sqrt(350), about 18.7 per second: at 100 ms wt is 1.87 and the result
    // 0.922.
    EXPECT_GT(pressPulseMultiplier(130 * ms, std::nullopt, kDefaultSpring), 0.9);
    EXPECT_LT(pressPulseMultiplier(138 * ms, std::nullopt, kDefaultSpring), 0.9);
    EXPECT_NEAR(pressPulseMultiplier(2000 * ms, std::nullopt, kDefaultSpring), 0.86, 1e-4);
    // A release older than the press belongs to an earlier click: still held.
    EXPECT_DOUBLE_EQ(pressPulseMultiplier(100 * ms, 300 * ms, kDefaultSpring),
                     pressPulseMultiplier(100 * ms, std::nullopt, kDefaultSpring));
    // Press and release together: no pulse at all.
    for (std::int64_t age : {std::int64_t(0), 50 * ms, 400 * ms}) {
        EXPECT_NEAR(pressPulseMultiplier(age, age, kDefaultSpring), 1.0, 1e-12);
    }
    // Released after 100 ms held: starts back from 0.922, keeps its downward velocity for a
    // moment, then returns to 1.
    const double atRelease = pressPulseMultiplier(100 * ms, 0, kDefaultSpring);
    // No jump at the moment of release: the held and the released curve must meet there.
    EXPECT_NEAR(atRelease, pressPulseMultiplier(100 * ms, std::nullopt, kDefaultSpring), 1e-12);
    EXPECT_LT(pressPulseMultiplier(105 * ms, 5 * ms, kDefaultSpring), atRelease);
    EXPECT_GT(pressPulseMultiplier(200 * ms, 100 * ms, kDefaultSpring), atRelease);
    EXPECT_NEAR(pressPulseMultiplier(2100 * ms, 2000 * ms, kDefaultSpring), 1.0, 1e-4);
}

// The ring lives 350 ms, end excluded. It starts at half the size, 16 for 32; at 175 ms its
// opacity has halved to 0.3, while the radius is already 72 and the stroke is down to 1.95.
TEST(Ripple, GrowsFadesAndThins) {
    struct Case {
        std::int64_t age;
        std::optional<RippleState> expected;
    } cases[] = {
        {-1, std::nullopt},
        {0, RippleState{16, 0.6, 3}},
        {175 * ms, RippleState{2.25 * 32, 0.3, 1.95}},
        {350 * ms, std::nullopt},
        {900 * ms, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto ring = rippleAt(c.age, 32);
        ASSERT_EQ(ring.has_value(), c.expected.has_value()) << c.age;
        if (!ring) continue;
        EXPECT_NEAR(ring->radius, c.expected->radius, 1e-9) << c.age;
        EXPECT_NEAR(ring->opacity, c.expected->opacity, 1e-9) << c.age;
        EXPECT_NEAR(ring->strokeWidth, c.expected->strokeWidth, 1e-9) << c.age;
    }
}

TEST(Ripple, DrawnOnlyForTheRippleEffectWithAPress) {
    const auto ripple = [](CursorClickEffect effect, std::optional<std::int64_t> age) {
        return paintedCanvas(200, 200, [&](QPainter& p) { paintCursorRipple(p, effect, age, {100, 100}, 32); });
    };
    EXPECT_EQ(maxAlpha(ripple(CursorClickEffect::none, 0)), 0);
    EXPECT_EQ(maxAlpha(ripple(CursorClickEffect::ripple, std::nullopt)), 0);
    const QImage ring = ripple(CursorClickEffect::ripple, 0);
    // White ring of radius 16 at opacity 0.6; its centre stays clear.
    EXPECT_NEAR(maxAlpha(ring), 0.6 * 255, 4);
    EXPECT_EQ(qAlpha(ring.pixel(100, 100)), 0);
    // The outer width is the diameter of 32 plus half the stroke of 3 on either side.
    EXPECT_NEAR(opaqueBox(ring, 40).width(), 32 + 3, 2);
}

TEST(Ripple, PulseAndRippleOverTime) {
    // A strip per effect: glyph with its press pulse, and the ring, at 0, 50, 100, 175, 300 ms.
    const std::int64_t ages[] = {0, 50 * ms, 100 * ms, 175 * ms, 300 * ms};
    // Five cells, each 180 wide: pulsed glyphs above, rings below. For the third age, i = 2, they
    // stand at (430, 70) and (450, 270).
    QImage strip = transparentCanvas(5 * 180, 360);
    QPainter p(&strip);
    for (int i = 0; i < 5; ++i) {
        const QPointF pulseAt(i * 180 + 70, 70);
        paintCursorGlyphWithPulse(p, ages[i], pulseAt, CursorState::arrow, CursorStyle::modernDark, 48,
                                  PulseOptions{.shadowIntensity = 1.0});
        const QPointF ringAt(i * 180 + 90, 270);
        paintCursorRipple(p, CursorClickEffect::ripple, ages[i], ringAt, 32);
        paintCursorGlyph(p, ringAt, CursorStyle::classic, 32);
    }
    p.end();
    saveOnBackdrop(strip, "click_effects.png");

    // The pulsed glyph is smaller while held.
    const auto arrowHeight = [](std::optional<std::int64_t> age) {
        const QImage image = paintedCanvas(200, 200, [&](QPainter& q) {
            paintCursorGlyphWithPulse(q, age, {50, 50}, CursorState::arrow, CursorStyle::bold, 100);
        });
        return opaqueBox(image).height();
    };
    // After two seconds the spring has settled. The cast keeps the ratio from integer division,
    // which would give 0 for the smaller height.
    EXPECT_NEAR(double(arrowHeight(2000 * ms)) / arrowHeight(std::nullopt), 0.86, 0.02);
}

TEST(CursorShadow, OpacityDropAndBlur) {
    // A large dot: its middle keeps the layer's full opacity after the blur.
    const auto shadow = [](double intensity) {
        return paintedCanvas(400, 400, [&](QPainter& p) {
            paintCursorShadow(p, {200, 200}, CursorState::arrow, CursorStyle::dot, 100, intensity);
        });
    };
    const QImage one = shadow(1.0);
    const QImage two = shadow(2.0);
    // The dot's coverage is about 0.85; opacity 0.55 at intensity 1, clamped to 0.7 at 2.
    EXPECT_NEAR(maxAlpha(one) / 255.0, 0.55 * 0.85, 0.03);
    EXPECT_NEAR(maxAlpha(two) / 255.0, 0.7 * 0.85, 0.03);
    // Black, dropped by 0.08 × size × intensity.
    const QRgb middle = two.pixel(200, 216);
    // Row 216 is the middle of the dropped dot: 0.08 × 100 × 2 is 16 below 200.
    EXPECT_EQ(qRed(middle), 0);
    EXPECT_NEAR(alphaCentroid(one).y() - 200, 8, 0.7);
    EXPECT_NEAR(alphaCentroid(two).y() - 200, 16, 0.7);
    EXPECT_NEAR(alphaCentroid(two).x(), 200, 0.5);
    // The blur (sigma 0.2 × size + 1 at intensity 2) spreads it beyond the dot's radius.
    EXPECT_GT(opaqueBox(two, 8).width(), opaqueBox(one, 8).width());
    EXPECT_EQ(maxAlpha(shadow(0.0)), 0);
}

TEST(CursorShadow, PulseWithShadowDrawsBoth) {
    const QImage plain = paintedCanvas(200, 200, [](QPainter& p) {
        paintCursorGlyphWithPulse(p, std::nullopt, {60, 60}, CursorState::arrow, CursorStyle::bold, 48);
    });
    const QImage shadowed = paintedCanvas(200, 200, [](QPainter& p) {
        paintCursorGlyphWithPulse(p, std::nullopt, {60, 60}, CursorState::arrow, CursorStyle::bold, 48,
                                  PulseOptions{.shadowIntensity = 1.0});
    });
    // Without a press or a shadow the combined painter must give the plain glyph, pixel for pixel.
    EXPECT_EQ(maxDifference(plain, paintedCanvas(200, 200, [](QPainter& p) {
                                paintCursorGlyph(p, {60, 60}, CursorStyle::bold, 48);
                            })),
              0);
    EXPECT_GT(opaqueBox(shadowed, 10).bottom(), opaqueBox(plain, 10).bottom());
}

// The samples at 100 and 200 ms are one press held down, so the lookup at 250 ms gives its start,
// not the later sample. There is no release until the sample at 300 ms reports the button up, and
// that sample itself counts as 0.
TEST(ClickLookups, LatestPressAndTimeSinceRelease) {
    const CursorRecording recording({
        CursorPosition(0, 0, 0),
        CursorPosition(10, 20, 100 * ms, true),
        CursorPosition(11, 20, 200 * ms, true),
        CursorPosition(12, 20, 300 * ms, false),
    });
    EXPECT_FALSE(mostRecentClickEvent(recording, 99 * ms));
    const auto press = mostRecentClickEvent(recording, 250 * ms);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->timestampMicros, 100 * ms);
    EXPECT_EQ(press->position, QPointF(10, 20));
    EXPECT_FALSE(microsSinceRelease(recording, 250 * ms));
    EXPECT_EQ(microsSinceRelease(recording, 300 * ms), 0);
    EXPECT_EQ(microsSinceRelease(recording, 350 * ms), 50 * ms);
}

TEST(CursorShadow, SameAsBlurringTheTintedGlyph) {
    // The shadow blurs only its alpha; every colour channel of the tinted glyph is zero, so the
    // picture must be the one a blur of all four channels gives.
    struct Case {
        CursorState state;
        CursorStyle style;
        double size;
        double intensity;
    } cases[] = {
        {CursorState::arrow, CursorStyle::classic, 80, 0.4},
        {CursorState::arrow, CursorStyle::modernDark, 48, 1.0},
        {CursorState::arrow, CursorStyle::dot, 64, 2.0},
        {CursorState::iBeam, CursorStyle::outlined, 40, 0.7},
    };
    for (const Case& c : cases) {
        const QPointF hot(150, 150);
        const QImage drawn = paintedCanvas(300, 300, [&](QPainter& p) {
            paintCursorShadow(p, hot, c.state, c.style, c.size, c.intensity);
        });
        const double side = 3.0 * c.size;
        const double drop = 0.08 * c.size * c.intensity;
        // The layer needs whole pixels; the scale below makes up for a side that isn't whole. The
        // sizes here give 240, 144, 192 and 120, so the factor is 1.
        const int pixels = int(std::ceil(side));
        QImage tinted = transparentCanvas(pixels, pixels);
        {
            QPainter p(&tinted);
            p.scale(pixels / side, pixels / side);
            // Drawn one drop above the layer's middle, while the layer is later centred two drops
            // below the hot spot, so the glyph ends up one drop below it. For size 80 at 0.4 the
            // drop is 2.56: row 117.44 in a layer that starts at 35.12 gives 152.56.
            paintCursorGlyph(p, QPointF(side / 2.0, side / 2.0 - drop), c.style, c.size, c.state);
            // SourceIn keeps the fill colour and scales it by the alpha already there, so the
            // glyph's shape stays and its own colours go. It has to be set after the glyph is
            // drawn.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(QRectF(0, 0, side, side), QColor::fromRgbF(0, 0, 0, std::min(0.55 * c.intensity, 0.7)));
        }
        const QImage blurred = gaussianBlur(tinted, 0.1 * c.size * c.intensity + 1.0);
        const QImage expected = paintedCanvas(300, 300, [&](QPainter& p) {
            // The layer can land on fractions of a pixel, such as 35.12, so the sampling mode
            // affects the result.
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            const QPointF centre = hot + QPointF(0, 2.0 * drop);
            p.drawImage(QRectF(centre.x() - side / 2.0, centre.y() - side / 2.0, side, side), blurred);
        });
        EXPECT_EQ(maxDifference(drawn, expected), 0) << int(c.state) << " " << int(c.style);
        // Two empty pictures would match as well; this rules that out.
        EXPECT_GT(maxAlpha(drawn), 0);
    }
}
