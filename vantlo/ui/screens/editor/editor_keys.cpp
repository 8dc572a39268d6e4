#include "vantlo/ui/screens/editor/editor_keys.h"

#include <QApplication>
#include <QKeyEvent>

#include "vantlo/ui/screens/editor/editor_key_handler.h"
#include "vantlo/ui/screens/playback_screen.h"
#include "vantlo/ui/widgets/timeline/cut_overlay.h"

namespace vantlo::editor {

namespace {

bool ctrl(const QKeyEvent& e) { return e.modifiers().testFlag(Qt::ControlModifier); }
bool shift(const QKeyEvent& e) { return e.modifiers().testFlag(Qt::ShiftModifier); }
bool alt(const QKeyEvent& e) { return e.modifiers().testFlag(Qt::AltModifier); }

}  // namespace

bool handleGlobalEditorKey(PlaybackScreen& screen, const QKeyEvent& e) {
    if (!screen.keysActive()) return false;
    if (ctrl(e) && e.key() == Qt::Key_K) return screen.splitAtPlayhead(alt(e));
    if (alt(e) && (e.key() == Qt::Key_BracketRight || e.key() == Qt::Key_BracketLeft)) {
        if (!screen.initialised() || focusInTextField()) return false;
        return screen.navigateSlice(e.key() == Qt::Key_BracketRight);
    }
    return false;
}

bool handleScreenEditorKey(PlaybackScreen& screen, const QKeyEvent& e) {
    if (e.isAutoRepeat()) return false;
    const int key = e.key();
    if (ctrl(e) && key == Qt::Key_Z && !shift(e)) {
        if (!screen.canUndo()) return false;
        screen.undo();
        return true;
    }
    if (ctrl(e) && key == Qt::Key_Z && shift(e)) {
        if (!screen.canRedo()) return false;
        screen.redo();
        return true;
    }
    if (ctrl(e) && shift(e) && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        screen.setPreviewMode(!screen.previewMode());
        return true;
    }
    if (key == Qt::Key_Escape) {
        if (!screen.previewMode()) return false;
        screen.setPreviewMode(false);
        return true;
    }
    if (key == Qt::Key_Space) {
        screen.togglePlayPause();
        return true;
    }
    // The export tip promises it: Ctrl+E does what the Export button does.
    if (ctrl(e) && !shift(e) && !alt(e) && key == Qt::Key_E) {
        const auto& exportRequested = screen.actions().exportRequested;
        if (!exportRequested) return false;
        if (!screen.exporting()) exportRequested();
        return true;
    }
    if (ctrl(e) && key == Qt::Key_Left) {
        screen.seekToStart();
        return true;
    }
    if (ctrl(e) && key == Qt::Key_Right) {
        screen.seekToEnd();
        return true;
    }
    return false;
}

bool editorKeepsEscape(const PlaybackScreen& screen, const QKeyEvent& e) {
    return e.key() == Qt::Key_Escape && e.modifiers() == Qt::NoModifier &&
           (screen.previewMode() || dynamic_cast<CutOverlay*>(QApplication::focusWidget()) != nullptr);
}

}  // namespace vantlo::editor
