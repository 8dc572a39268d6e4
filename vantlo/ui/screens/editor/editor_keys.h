#pragma once

class QKeyEvent;

namespace vantlo::editor {

// What a key press asks of the editor; the screen decides whether it can be done now.
enum class EditorKey {
    none,
    // The rows that work whatever has the focus.
    split,
    splitUnsnapped,
    previousSlice,
    nextSlice,
    // The screen's own rows.
    undo,
    redo,
    togglePreview,
    escape,
    playPause,
    exportMovie,
    toStart,
    toEnd,
};

// Ctrl+K (with Alt: unsnapped), Alt+[ and Alt+].
EditorKey globalEditorKey(const QKeyEvent& e);
// Ctrl+Z, Ctrl+Shift+Z, Ctrl+Shift+Return, Escape, Space, Ctrl+E, Ctrl+Left and Ctrl+Right;
// repeats ask nothing.
EditorKey screenEditorKey(const QKeyEvent& e);
// Escape without modifiers: the navigator's pop key too.
bool plainEscape(const QKeyEvent& e);

}  // namespace vantlo::editor
