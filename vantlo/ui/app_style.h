#pragma once

#include <QString>

#include "vantlo/ui/app_palette.h"

namespace vantlo {

class ThemeScope;

// The style sheet that dresses the standard pop-ups (menus, tooltips, message boxes) in the
// palette's colours. Widgets that draw themselves are left alone.
QString appStyleSheet(const AppPalette& palette);

// The standard widgets' palette for `palette`, as the theme scope gives it to the views.
QPalette appQPalette(const AppPalette& palette);

// Dresses the whole application in `palette`: its default widget palette, the tooltips'
// palette and the style sheet above. Pop-ups are top-level windows outside every theme
// scope, so this is how they get the theme.
void applyAppStyle(const AppPalette& palette);

// Applies `scope`'s palette now, and again whenever the scope settles on another one (once
// per change, not on every frame of the blend between two palettes).
void followAppStyle(ThemeScope* scope);

}  // namespace vantlo
