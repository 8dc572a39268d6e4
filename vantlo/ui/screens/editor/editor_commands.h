#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QString>

#include <qcoro/qcorotask.h>

#include "vantlo/ui/screens/editor/editor_widgets.h"

namespace vantlo::editor {

// One entry of the command palette.
struct EditorCommand {
    QString label;
    std::optional<EditorIcon> icon;
    bool enabled = false;
    std::function<void()> action;
};

struct EditorCommandGroup {
    QString title;
    std::vector<EditorCommand> commands;
};

// The flows the editor starts but that live elsewhere (export, delete, leave, the palette).
// An unset member leaves the editor's own fallback in place.
struct EditorActions {
    // The export flow; the editor passes itself so the flow can read the project and flags.
    std::function<void()> exportRequested;
    // The delete flow (confirmation, files, leaving).
    std::function<void()> deleteRequested;
    // Leaving the editor; newRecording true for "New recording".
    std::function<void(bool newRecording)> leaveRequested;
    // Shows the palette; completes when it has closed.
    std::function<QCoro::Task<void>(std::vector<EditorCommandGroup>)> commandPalette;
    // The app menu's "Settings".
    std::function<QCoro::Task<void>()> openSettings;
};

struct CommandInputs {
    bool hasActiveZooms = false;
    bool cursorHasPress = false;
    bool hasMetadata = false;
    bool isDeviceCapture = false;
    bool exporting = false;
    std::function<void()> removeAllZooms;
    std::function<void()> restoreDefaultZooms;
    std::function<void()> startExport;
};

// The palette's two groups, "Zoom" and "Export", with their enabling.
std::vector<EditorCommandGroup> buildCommandGroups(const CommandInputs& in);

}  // namespace vantlo::editor
