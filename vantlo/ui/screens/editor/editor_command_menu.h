#pragma once

#include <vector>

#include "vantlo/ui/screens/editor/editor_commands.h"

class QWidget;

namespace vantlo {

class PlaybackScreen;

namespace editor {

// The palette's groups as the screen is now; their actions reach the screen only while it
// exists.
std::vector<EditorCommandGroup> editorCommandGroups(PlaybackScreen& screen);

// Without the program's palette: the same entries as a menu under the anchor, owned by the
// given widget.
void popUpCommandMenu(const std::vector<EditorCommandGroup>& groups, QWidget& owner, const QWidget& anchor);

}  // namespace editor
}  // namespace vantlo
