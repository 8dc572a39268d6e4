#pragma once

#include <vector>

#include "vantlo/ui/screens/editor/editor_commands.h"

class QWidget;

namespace vantlo::editor {

// Without the program's palette: the same entries as a menu under the anchor, owned by the
// given widget.
void popUpCommandMenu(const std::vector<EditorCommandGroup>& groups, QWidget& owner, const QWidget& anchor);

}  // namespace vantlo::editor
