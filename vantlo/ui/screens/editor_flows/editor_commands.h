#pragma once

#include <functional>
#include <vector>

#include "vantlo/ui/command_palette.h"

namespace vantlo {

class PlaybackScreen;

// What the editor's palette commands need besides the screen.
struct EditorCommandHooks {
    // Whether an export of this editor runs now (the "Export…" entry is dimmed meanwhile).
    bool exporting = false;
    // The editor's export entry.
    std::function<void()> startExport;
    // Clears the editor's zoom selection.
    std::function<void()> clearZoomSelection;
    std::function<void(const QString&)> success;
    std::function<void(const QString&)> info;
};

// The editor's palette groups as the project and recording are now: "Zoom" (disable all,
// remove all, restore defaults, remove all layouts) and "Export" ("Export…").
std::vector<CommandPaletteGroup> editorCommandGroups(PlaybackScreen& screen, EditorCommandHooks hooks);

// "Restored N zoom range(s) from cursor activity".
QString restoredZoomsMessage(int count);

}  // namespace vantlo
