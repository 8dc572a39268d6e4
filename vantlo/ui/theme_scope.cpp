/*
 * Holds the current palette and blends it toward a new target. The animation drives apply() with
 * mixes of from_ and target_, and apply() is the one place that changes current_ after
 * construction. It also passes the colours to Qt's palette, repaints the descendants and signals
 * the change.
 */
#include "vantlo/ui/theme_scope.h"

#include <QVariantAnimation>

namespace vantlo {

ThemeScope::ThemeScope(QWidget* parent, PaletteId palette)
    : QWidget(parent),
      current_(AppPalette::of(palette)),
      from_(current_),
      target_(current_),
      blend_(new QVariantAnimation(this)) {
    blend_->setDuration(kThemeAnimationMs);
    blend_->setStartValue(0.0);
    blend_->setEndValue(1.0);
    connect(blend_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& t) { apply(from_.lerp(&target_, t.toDouble())); });
    apply(current_);
}

DialogTheme ThemeScope::dialogTheme() const {
    // Dialogs sit on the card colour lightened a little, so they read above the page.
    return DialogTheme{
        .background = lerpArgb(current_.surfaceCard(), 0xFFFFFFFF, 0.04),
        .border = current_.dividerStrong(),
        .cornerRadius = 16,
        .elevation = 24,
    };
}

void ThemeScope::setAppPalette(const AppPalette& palette, bool animate) {
    // The target is compared, so asking again for the palette already being blended in leaves the
    // animation running.
    if (palette == target_) {
        return;
    }
    blend_->stop();
    // Starting from the colours now shown avoids a jump when a change interrupts a blend.
    from_ = current_;
    target_ = palette;
    if (animate) {
        blend_->start();
    } else {
        apply(target_);
    }
}

void ThemeScope::apply(const AppPalette& palette) {
    current_ = palette;
    QPalette qt = current_.toColorScheme().toQPalette();
    // Hints and subtitles: the palette's secondary text.
    qt.setColor(QPalette::PlaceholderText, qcolor(current_.textSecondary()));
    setPalette(qt);
    update();
    // The search is recursive; widgets that paint straight from the AppPalette need this explicit
    // update.
    for (QWidget* child : findChildren<QWidget*>()) {
        child->update();
    }
    Q_EMIT appPaletteChanged();
}

}  // namespace vantlo
