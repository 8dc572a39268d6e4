/*
 * Carries the theme to the standard pop-ups by way of the application's palette, the tooltips'
 * palette and a style sheet built from the same tokens. followAppStyle listens to a theme scope
 * and passes on a palette once the scope has settled on it. applyAppStyle then sets all three for
 * the whole application, so menus, tooltips and message boxes change together.
 */
#include "vantlo/ui/app_style.h"

#include <QApplication>
#include <QPointer>
#include <QToolTip>

#include <memory>
#include <optional>

#include "vantlo/ui/theme_scope.h"

namespace vantlo {

namespace {

QString css(uint32_t argb) {
    // Qt style sheets take a whole-number alpha from 0 to 255, so 0x2E7C6CFF becomes
    // rgba(124,108,255,46).
    const QColor c = qcolor(argb);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

}  // namespace

QPalette appQPalette(const AppPalette& palette) {
    QPalette qt = palette.toColorScheme().toQPalette();
    // Replaces the scheme's own choice, the outline colour, which is a divider tone and not a text
    // one.
    qt.setColor(QPalette::PlaceholderText, qcolor(palette.textSecondary()));
    // Pop-ups sit on the raised card surface, so they read above the window under them.
    qt.setColor(QPalette::ToolTipBase, qcolor(palette.surfaceCard()));
    qt.setColor(QPalette::ToolTipText, qcolor(palette.textPrimary()));
    // The scheme gave the disabled group the same text colours as the active one; without this,
    // disabled controls would read as enabled.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        qt.setColor(QPalette::Disabled, role, qcolor(palette.textSecondary()));
    }
    return qt;
}

QString appStyleSheet(const AppPalette& palette) {
    // These eight strings fill %1 to %8 in the order they are passed at the end: surface, text,
    // muted, border, divider, accent, selected, button. A new one goes last, or the numbers in the
    // sheet shift.
    const QString surface = css(palette.surfaceCard());
    const QString text = css(palette.textPrimary());
    const QString muted = css(palette.textSecondary());
    const QString border = css(palette.dividerStrong());
    const QString divider = css(palette.dividerSubtle());
    const QString accent = css(palette.accent());
    const QString selected = css(palette.accentMuted());
    const QString button = css(palette.surfaceElevated());
    // Square corners: without a compositor a pop-up's rounded corners would show black.
    return QStringLiteral(
               "QMenu { background-color: %1; color: %2; border: 1px solid %4; padding: 4px; }"
               "QMenu::item { background-color: transparent; color: %2; padding: 6px 24px 6px 12px;"
               " border-radius: 6px; }"
               "QMenu::item:selected { background-color: %7; color: %2; }"
               "QMenu::item:disabled { color: %3; }"
               "QMenu::separator { height: 1px; background-color: %5; margin: 4px 8px; }"
               "QMenu::indicator { width: 14px; height: 14px; }"
               // As the springy buttons' own tooltips: 13 px text on the card, a subtle edge.
               "QToolTip { background-color: %1; color: %2; border: 1px solid %5; padding: 4px 7px;"
               " font-size: 13px; }"
               "QMessageBox { background-color: %1; }"
               "QMessageBox QLabel { color: %2; background-color: transparent; }"
               "QMessageBox QPushButton { background-color: %8; color: %2; border: 1px solid %4;"
               " border-radius: 8px; padding: 6px 14px; min-width: 64px; }"
               "QMessageBox QPushButton:hover { border-color: %6; }"
               "QMessageBox QPushButton:default { border-color: %6; }"
               "QMessageBox QPushButton:focus { border-color: %6; }")
        .arg(surface, text, muted, border, divider, accent, selected, button);
}

void applyAppStyle(const AppPalette& palette) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Also null when the running application is not a widget one, which has no style sheet to set.
    if (app == nullptr) {
        return;
    }
    const QPalette qt = appQPalette(palette);
    QApplication::setPalette(qt);
    QToolTip::setPalette(qt);
    app->setStyleSheet(appStyleSheet(palette));
}

void followAppStyle(ThemeScope* scope) {
    if (scope == nullptr) {
        return;
    }
    // Shared because connecting copies the lambda: the direct call below and the connected copy
    // must see the same record. It is empty until the first palette is applied.
    auto applied = std::make_shared<std::optional<AppPalette>>();
    const auto sync = [applied, guard = QPointer<ThemeScope>(scope)] {
        if (!guard) {
            return;
        }
        // Mid-blend the scope's palette is neither the old nor the new one: wait for the end.
        const AppPalette& now = guard->appPalette();
        // From Midnight to Carbon, the frames in between differ from the target and are skipped,
        // and the last one is applied. A blend turned back to Midnight ends on the palette already
        // recorded, so nothing is done.
        if (!(now == guard->targetPalette()) || (*applied && **applied == now)) {
            return;
        }
        *applied = now;
        // The record is written first, so a change signal raised during this call finds the
        // palette already applied.
        applyAppStyle(now);
    };
    QObject::connect(scope, &ThemeScope::appPaletteChanged, scope, sync);
    sync();
}

}  // namespace vantlo
