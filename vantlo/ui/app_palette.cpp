/*
 * Defines the built-in palettes and turns them into what the widgets need. A palette's ten tokens
 * map to a ColorScheme, and that maps to a QPalette for the standard widgets. Blending works token
 * by token, channel by channel, for the theme animation. Views that paint themselves skip those
 * steps and look up the nearest scope's palette through their parents.
 */
#include "vantlo/ui/app_palette.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <QWidget>

#include "vantlo/ui/theme_scope.h"

namespace vantlo {

std::string paletteDisplayName(PaletteId id) {
    switch (id) {
        case PaletteId::midnight:
            return "Midnight";
        case PaletteId::carbon:
            return "Carbon";
        case PaletteId::obsidian:
            return "Obsidian";
    }
    return "Midnight";
}

std::string paletteIdText(PaletteId id) { return "PaletteId." + paletteIdNames.nameString(id); }

AppPalette::AppPalette(uint32_t appBackground, uint32_t surfaceLow, uint32_t surfaceElevated, uint32_t surfaceCard,
                       uint32_t dividerSubtle, uint32_t dividerStrong, uint32_t accent, uint32_t accentMuted,
                       uint32_t textPrimary, uint32_t textSecondary)
    : c_{appBackground, surfaceLow,  surfaceElevated, surfaceCard, dividerSubtle,
         dividerStrong, accent,      accentMuted,     textPrimary, textSecondary} {}

const AppPalette& AppPalette::of(PaletteId id) {
    // Each palette is built once, on the first call, and lives until the program ends, so callers
    // may keep the reference.
    static const AppPalette midnight(0xFF050507, 0xFF08080C, 0xFF0C0C12, 0xFF121218, 0xFF1C1C24, 0xFF2A2A36,
                                     0xFF7C6CFF, 0x2E7C6CFF, 0xFFF2F2F5, 0xFF9A9AA8);
    static const AppPalette carbon(0xFF121212, 0xFF161616, 0xFF1B1B1B, 0xFF222222, 0xFF2C2C2C, 0xFF3A3A3A,
                                   0xFF8B7CFF, 0x2E8B7CFF, 0xFFEFEFEF, 0xFFA0A0A0);
    static const AppPalette obsidian(0xFF0A0E1A, 0xFF0F1626, 0xFF10162A, 0xFF171F38, 0xFF1F2A48, 0xFF2A3A5C,
                                     0xFF6C63FF, 0x2E6C63FF, 0xFFE8ECF5, 0xFF8B95B0);
    switch (id) {
        case PaletteId::carbon:
            return carbon;
        case PaletteId::obsidian:
            return obsidian;
        case PaletteId::midnight:
            break;
    }
    return midnight;
}

ColorScheme AppPalette::toColorScheme() const {
    // Decided from the background's grey level rather than fixed: Midnight's 0x050507 gives about
    // 5, well under 128, and counts as dark.
    return ColorScheme{
        .dark = qGray(static_cast<QRgb>(appBackground())) < 128,
        .primary = accent(),
        .onPrimary = 0xFFFFFFFF,
        .primaryContainer = accentMuted(),
        .secondary = 0xFF03DAC6,
        .onSecondary = 0xFF000000,
        .error = 0xFFCF6679,
        .onError = 0xFF000000,
        .surface = surfaceElevated(),
        .onSurface = textPrimary(),
        .outline = dividerStrong(),
        .outlineVariant = dividerSubtle(),
        .background = appBackground(),
        .onBackground = textPrimary(),
        .surfaceVariant = surfaceCard(),
    };
}

// Setting a role without a group fills the active, inactive and disabled groups alike, so any
// disabled look has to be set afterwards, as appQPalette does.
QPalette ColorScheme::toQPalette() const {
    QPalette p;
    p.setColor(QPalette::Window, qcolor(background));
    p.setColor(QPalette::WindowText, qcolor(onBackground));
    p.setColor(QPalette::Base, qcolor(surface));
    p.setColor(QPalette::AlternateBase, qcolor(surfaceVariant));
    p.setColor(QPalette::Text, qcolor(onSurface));
    p.setColor(QPalette::Button, qcolor(surfaceVariant));
    p.setColor(QPalette::ButtonText, qcolor(onSurface));
    p.setColor(QPalette::Highlight, qcolor(primary));
    p.setColor(QPalette::HighlightedText, qcolor(onPrimary));
    p.setColor(QPalette::ToolTipBase, qcolor(surfaceVariant));
    p.setColor(QPalette::ToolTipText, qcolor(onSurface));
    p.setColor(QPalette::PlaceholderText, qcolor(outline));
    p.setColor(QPalette::Mid, qcolor(outline));
    p.setColor(QPalette::Dark, qcolor(outlineVariant));
    return p;
}

uint32_t lerpArgb(uint32_t a, uint32_t b, double t) {
    uint32_t out = 0;
    // Goes through the four bytes from blue up to alpha, so transparency blends too. Halfway
    // between 0 and 255 is 127.5, which becomes 127.
    for (int shift = 0; shift < 32; shift += 8) {
        const double ca = (a >> shift) & 0xFF;
        const double cb = (b >> shift) & 0xFF;
        // Truncated, as the toolkit's colour blend does.
        const auto c = static_cast<int>(ca + (cb - ca) * t);
        // Clamping keeps a t outside 0 to 1 from spilling into the next channel: 200 towards 250
        // at t = 1.2 comes to about 260 and is held at 255.
        out |= static_cast<uint32_t>(std::clamp(c, 0, 255)) << shift;
    }
    return out;
}

AppPalette AppPalette::lerp(const ThemeExtension* other, double t) const {
    const auto* to = dynamic_cast<const AppPalette*>(other);
    // A null `other` ends up here as well, since the cast of a null pointer is null.
    if (to == nullptr) {
        return *this;
    }
    AppPalette result = *this;
    for (std::size_t i = 0; i < c_.size(); ++i) {
        result.c_[i] = lerpArgb(c_[i], to->c_[i], t);
    }
    return result;
}

std::size_t AppPalette::hash() const {
    std::size_t h = 0;
    for (uint32_t c : c_) {
        // Multiplying before mixing in the next token makes the order count, so two palettes with
        // swapped tokens normally hash differently. It covers the same ten values as operator==,
        // so equal palettes hash equally.
        h = h * 1000003u ^ std::hash<uint32_t>{}(c);
    }
    return h;
}

const AppPalette& AppPaletteContext::palette(const QWidget* widget) {
    // The search starts at the widget itself and follows parents across window borders, so a
    // separate window with a parent under the scope still finds it. A null widget goes straight to
    // the default.
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (const auto* scope = qobject_cast<const ThemeScope*>(w)) {
            return scope->appPalette();
        }
    }
    return AppPalette::of(PaletteId::midnight);
}

}  // namespace vantlo
