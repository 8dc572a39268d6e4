/*
 * Translates key presses into editor requests without acting on them or keeping state. Tests run
 * from top to bottom and the first match wins; modifiers that a test does not mention are ignored.
 */
#include "vantlo/ui/screens/editor/editor_keys.h"

#include <QKeyEvent>

namespace vantlo::editor {

namespace {

bool ctrl(const QKeyEvent& e) { return e.modifiers().testFlag(Qt::ControlModifier); }
bool shift(const QKeyEvent& e) { return e.modifiers().testFlag(Qt::ShiftModifier); }
bool alt(const QKeyEvent& e) { return e.modifiers().testFlag(Qt::AltModifier); }

}  // namespace

// Repeats are not filtered here, unlike in screenEditorKey, so the caller has to drop them.
EditorKey globalEditorKey(const QKeyEvent& e) {
    if (ctrl(e) && e.key() == Qt::Key_K) return alt(e) ? EditorKey::splitUnsnapped : EditorKey::split;
    if (alt(e) && (e.key() == Qt::Key_BracketRight || e.key() == Qt::Key_BracketLeft)) {
        return e.key() == Qt::Key_BracketRight ? EditorKey::nextSlice : EditorKey::previousSlice;
    }
    return EditorKey::none;
}

EditorKey screenEditorKey(const QKeyEvent& e) {
    if (e.isAutoRepeat()) return EditorKey::none;
    const int key = e.key();
    if (ctrl(e) && key == Qt::Key_Z) return shift(e) ? EditorKey::redo : EditorKey::undo;
    // Key_Enter is the keypad's key.
    if (ctrl(e) && shift(e) && (key == Qt::Key_Return || key == Qt::Key_Enter)) return EditorKey::togglePreview;
    // Matches with modifiers too: Shift+Escape gives escape here, while plainEscape rejects it.
    if (key == Qt::Key_Escape) return EditorKey::escape;
    if (key == Qt::Key_Space) return EditorKey::playPause;
    // Shift and Alt must be up, so Ctrl+Shift+E falls through to none.
    if (ctrl(e) && !shift(e) && !alt(e) && key == Qt::Key_E) return EditorKey::exportMovie;
    if (ctrl(e) && key == Qt::Key_Left) return EditorKey::toStart;
    if (ctrl(e) && key == Qt::Key_Right) return EditorKey::toEnd;
    return EditorKey::none;
}

bool plainEscape(const QKeyEvent& e) { return e.key() == Qt::Key_Escape && e.modifiers() == Qt::NoModifier; }

}  // namespace vantlo::editor
