/*
 * Builds the palette's entries from one reading of the editor's flags and callbacks, so an open
 * palette does not follow later changes.
 */
#include "vantlo/ui/screens/editor/editor_commands.h"

namespace vantlo::editor {

std::vector<EditorCommandGroup> buildCommandGroups(const CommandInputs& in) {
    EditorCommandGroup zoom{QStringLiteral("Zoom"), {}};
    // Shown but never runnable: it is disabled and carries no action.
    zoom.commands.push_back({QStringLiteral("Disable all zoom ranges"), std::nullopt, false, {}});
    zoom.commands.push_back({QStringLiteral("Remove all zoom ranges"), EditorIcon::trash, in.hasActiveZooms,
                             in.removeAllZooms});
    // All three conditions must hold: with a press and metadata present, a device capture still
    // leaves this entry disabled.
    zoom.commands.push_back({QStringLiteral("Restore default zoom ranges"), EditorIcon::undo,
                             in.cursorHasPress && in.hasMetadata && !in.isDeviceCapture, in.restoreDefaultZooms});
    zoom.commands.push_back({QStringLiteral("Remove all layouts"), std::nullopt, false, {}});
    EditorCommandGroup exporting{QStringLiteral("Export"), {}};
    exporting.commands.push_back(
        {QStringLiteral("Export\u2026"), EditorIcon::exportArrow, !in.exporting, in.startExport});
    return {std::move(zoom), std::move(exporting)};
}

}  // namespace vantlo::editor
