#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <QColor>
#include <QPalette>

#include "vantlo/state/palette_id.h"

class QWidget;

namespace vantlo {

// "Midnight", "Carbon", "Obsidian".
std::string paletteDisplayName(PaletteId id);
// "PaletteId.midnight" and so on.
std::string paletteIdText(PaletteId id);

// Something the theme carries beside its colours; palettes blend only with palettes.
class ThemeExtension {
public:
    virtual ~ThemeExtension() = default;
};

// The dark colour scheme a palette gives the standard widgets.
struct ColorScheme {
    bool dark = true;
    uint32_t primary, onPrimary, primaryContainer, secondary, onSecondary, error, onError, surface, onSurface,
        outline, outlineVariant, background, onBackground, surfaceVariant;

    QPalette toQPalette() const;
};

// The ten colour tokens every view draws with (ARGB).
class AppPalette final : public ThemeExtension {
public:
    AppPalette(uint32_t appBackground, uint32_t surfaceLow, uint32_t surfaceElevated, uint32_t surfaceCard,
               uint32_t dividerSubtle, uint32_t dividerStrong, uint32_t accent, uint32_t accentMuted,
               uint32_t textPrimary, uint32_t textSecondary);

    static const AppPalette& of(PaletteId id);

    uint32_t appBackground() const { return c_[0]; }
    uint32_t surfaceLow() const { return c_[1]; }
    uint32_t surfaceElevated() const { return c_[2]; }
    uint32_t surfaceCard() const { return c_[3]; }
    uint32_t dividerSubtle() const { return c_[4]; }
    uint32_t dividerStrong() const { return c_[5]; }
    uint32_t accent() const { return c_[6]; }
    uint32_t accentMuted() const { return c_[7]; }
    uint32_t textPrimary() const { return c_[8]; }
    uint32_t textSecondary() const { return c_[9]; }

    ColorScheme toColorScheme() const;

    // The palette at fraction t between this one and `other`; this one unchanged when the
    // other extension is no palette.
    AppPalette lerp(const ThemeExtension* other, double t) const;

    bool operator==(const AppPalette& other) const { return c_ == other.c_; }
    std::size_t hash() const;

private:
    std::array<uint32_t, 10> c_;
};

// The colour of a token as Qt takes it.
inline QColor qcolor(uint32_t argb) { return QColor::fromRgba(argb); }
inline QColor qcolor(uint32_t argb, double opacity) {
    QColor c = QColor::fromRgba(argb);
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}

// The colour between a and b at t, channel by channel, as the theme animation blends.
uint32_t lerpArgb(uint32_t a, uint32_t b, double t);

// The palette of the nearest theme scope above `widget`. Every view lives under the root
// theme; one painted outside it (a page before it is placed, a widget shown on its own)
// draws in the default palette: this is reached from paint events, where a throw would
// end the program.
struct AppPaletteContext {
    static const AppPalette& palette(const QWidget* widget);
};

}  // namespace vantlo

template <>
struct std::hash<vantlo::AppPalette> {
    std::size_t operator()(const vantlo::AppPalette& p) const noexcept { return p.hash(); }
};
