#pragma once

#include <memory>

#include <QWidget>

#include "vantlo/ui/app_palette.h"
#include "vantlo/state/ui_clock.h"

class QVariantAnimation;

namespace vantlo {

// What dialogs take from the theme: their surface, outline, corner and elevation.
struct DialogTheme {
    uint32_t background;
    uint32_t border;
    double cornerRadius;
    double elevation;
};

// A widget that carries the theme for everything below it: the palette (blended over the
// theme animation when it changes), the standard widgets' colour scheme and the dialog theme.
class ThemeScope : public QWidget {
    Q_OBJECT
public:
    static constexpr int kThemeAnimationMs = 200;

    explicit ThemeScope(QWidget* parent = nullptr, PaletteId palette = PaletteId::midnight);

    // The palette now, mid-blend while the theme changes.
    const AppPalette& appPalette() const { return current_; }
    const AppPalette& targetPalette() const { return target_; }
    DialogTheme dialogTheme() const;

    void setAppPalette(const AppPalette& palette, bool animate = true);

Q_SIGNALS:
    void appPaletteChanged();

private:
    void apply(const AppPalette& palette);

    AppPalette current_;
    AppPalette from_;
    AppPalette target_;
    QVariantAnimation* blend_;
};

}  // namespace vantlo
