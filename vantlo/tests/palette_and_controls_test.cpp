/*
 * Pins down the numbers behind the app's colours and two animated controls. Palettes are compared
 * as values: blended, hashed and turned into a colour scheme. The spring is advanced by hand in
 * fixed time steps, while the tilt and spinner checks call plain functions of position, size or
 * elapsed time. No test here needs a visible widget or a running clock.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/cta_spinner.h"
#include "vantlo/ui/spring_hover_button.h"

namespace vantlo {
namespace {

// Shares only the base class with AppPalette, so lerp accepts the pointer but finds no palette
// behind it.
class OtherExtension : public ThemeExtension {};

TEST(AppPalette, LerpBlendsEveryChannelAndIgnoresOtherExtensions) {
    const AppPalette& midnight = AppPalette::of(PaletteId::midnight);
    const AppPalette& carbon = AppPalette::of(PaletteId::carbon);
    const AppPalette half = midnight.lerp(&carbon, 0.5);
    // 0x05 -> 0x12 is 0x0B (11.5 truncated), 0x07 -> 0x12 is 0x0C.
    EXPECT_EQ(half.appBackground(), 0xFF0B0B0Cu);
    EXPECT_EQ(midnight.lerp(&carbon, 0.0), midnight);
    EXPECT_EQ(midnight.lerp(&carbon, 1.0), carbon);
    const OtherExtension other;
    EXPECT_EQ(midnight.lerp(&other, 0.5), midnight);
    EXPECT_EQ(midnight.lerp(nullptr, 0.5), midnight);
}

TEST(AppPalette, EqualByValueAndSchemeFromTokens) {
    const AppPalette copy(0xFF0A0E1A, 0xFF0F1626, 0xFF10162A, 0xFF171F38, 0xFF1F2A48, 0xFF2A3A5C, 0xFF6C63FF,
                          0x2E6C63FF, 0xFFE8ECF5, 0xFF8B95B0);
    EXPECT_EQ(copy, AppPalette::of(PaletteId::obsidian));
    EXPECT_EQ(std::hash<AppPalette>{}(copy), std::hash<AppPalette>{}(AppPalette::of(PaletteId::obsidian)));
    std::unordered_set<std::size_t> hashes;
    for (PaletteId id : {PaletteId::midnight, PaletteId::carbon, PaletteId::obsidian}) {
        const AppPalette& p = AppPalette::of(id);
        hashes.insert(p.hash());
        // The muted accent keeps the accent's RGB and swaps its alpha for 0x2E: 0xFF6C63FF gives
        // 0x2E6C63FF.
        EXPECT_EQ(p.accentMuted(), (p.accent() & 0x00FFFFFFu) | 0x2E000000u);
        const ColorScheme scheme = p.toColorScheme();
        EXPECT_EQ(scheme.primary, p.accent());
        EXPECT_EQ(scheme.surface, p.surfaceElevated());
        EXPECT_EQ(scheme.outlineVariant, p.dividerSubtle());
        EXPECT_EQ(scheme.onError, 0xFF000000u);
    }
    EXPECT_EQ(hashes.size(), 3u);
    EXPECT_EQ(paletteIdText(PaletteId::carbon), "PaletteId.carbon");
    EXPECT_EQ(paletteIdNames.fromName("nope", PaletteId::midnight), PaletteId::midnight);
}

TEST(Spring, StepsSemiImplicitlyAndSettles) {
    Spring s(0.6, 340, 0.6);
    s.target = 1;
    // The spring starts at rest, so damping adds nothing to this first step. The position moves
    // with the velocity just computed; the old velocity of 0 would leave it at 0.6.
    s.tick(1.0 / 60);
    // a = -340 (0.6 - 1) = 136; v = 136 / 60; x = 0.6 + v / 60
    EXPECT_NEAR(s.velocity, 136.0 / 60, 1e-12);
    EXPECT_NEAR(s.value, 0.6 + 136.0 / 3600, 1e-12);
    double peak = s.value;
    for (int i = 0; i < 600; ++i) {
        s.tick(1.0 / 60);
        peak = std::max(peak, s.value);
    }
    EXPECT_GT(peak, 1.0) << "damping 0.6 overshoots";
    EXPECT_TRUE(s.settled());
}

TEST(Spring, TiltTargetsLeanTowardThePointerUpToTenDegrees) {
    auto [edgeX, edgeY] = tiltTargets(QPointF(18, 0), 36, 36);
    EXPECT_DOUBLE_EQ(edgeX, 0.0);
    EXPECT_NEAR(edgeY, -kMaxTilt, 1e-12);
    // 118 units left of the centre is far beyond the half-width of 18, so the tilt is clamped.
    auto [farX, farY] = tiltTargets(QPointF(-100, 100), 36, 36);
    EXPECT_NEAR(farX, kMaxTilt, 1e-12);
    EXPECT_NEAR(farY, kMaxTilt, 1e-12);
    // A zero size has no half-width to scale by; the targets must still be 0, not NaN.
    auto [zeroX, zeroY] = tiltTargets(QPointF(5, 5), 0, 0);
    EXPECT_EQ(zeroX, 0.0);
    EXPECT_EQ(zeroY, 0.0);
    // No tilt draws as drawn; a tilt keeps the centre where it is.
    EXPECT_TRUE(springTiltTransform(0, 0, QSizeF(36, 36)).isIdentity());
    const QTransform tilted = springTiltTransform(0, -kMaxTilt, QSizeF(36, 36));
    EXPECT_NEAR(tilted.map(QPointF(18, 18)).x(), 18, 1e-9);
    EXPECT_FALSE(tilted.isAffine());
}

TEST(CtaSpinner, BarsClampAndStretchInTurn) {
    const CtaSpinner::Metrics m16 = CtaSpinner::metrics(16);
    EXPECT_DOUBLE_EQ(m16.barWidth, 2.56);
    EXPECT_DOUBLE_EQ(m16.gap, 2.0);
    EXPECT_DOUBLE_EQ(m16.barHeight, 13.6);
    const CtaSpinner::Metrics m40 = CtaSpinner::metrics(40);
    // 0.16 of 40 would be 6.4, so the width stops at 4. The box holds three bars and two gaps: 3 *
    // 4 + 2 * 4 = 20.
    EXPECT_DOUBLE_EQ(m40.barWidth, 4.0);
    EXPECT_DOUBLE_EQ(m40.gap, 4.0);
    EXPECT_DOUBLE_EQ(m40.barHeight, 34.0);
    EXPECT_EQ(m40.box, QSizeF(20, 40));
    EXPECT_DOUBLE_EQ(CtaSpinner::barStretch(0, 0), 0.35);
    EXPECT_DOUBLE_EQ(CtaSpinner::barStretch(0, 320), 1.0);
    EXPECT_NEAR(CtaSpinner::barStretch(0, 640), 0.35, 1e-9);
    EXPECT_DOUBLE_EQ(CtaSpinner::barStretch(1, 100), 0.35) << "the second bar waits 110 ms";
    // Bar 2 starts after 2 * 110 = 220 ms, so at 540 ms it is 320 ms into its cycle, at the peak.
    EXPECT_DOUBLE_EQ(CtaSpinner::barStretch(2, 540), 1.0);
    EXPECT_NEAR(CtaSpinner::barStretch(0, 160), 0.675, 1e-6) << "ease-in-out is symmetric";
}

}  // namespace
}  // namespace vantlo
