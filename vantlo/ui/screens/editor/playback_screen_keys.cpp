// The editor screen's keys, the command palette and the View menu.
#include "vantlo/ui/screens/playback_screen.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

#include <algorithm>

#include "vantlo/state/unawaited.h"
#include "vantlo/ui/screens/editor/editor_command_menu.h"
#include "vantlo/ui/screens/editor/editor_key_handler.h"
#include "vantlo/ui/screens/editor/editor_keys.h"
#include "vantlo/ui/screens/editor/editor_top_bar.h"
#include "vantlo/ui/widgets/timeline/cut_overlay.h"

namespace vantlo {

using namespace editor;

// Turns keys, palette entries and View menu choices into calls on the editor. Keys come in two
// ways: handleGlobalKey() covers splitting and slice navigation and first asks keysActive(), while
// keyPressEvent() passes the rest to handleScreenKey(). Both handlers return true only when the
// key was used, so an unused key stays available to others. Commands hold a QPointer to the
// screen, because a palette or menu may run them after it has gone.
std::vector<EditorCommandGroup> PlaybackScreen::commandGroups() {
    CommandInputs in;
    in.hasActiveZooms = !project().timeline().activeZoomRegions().empty();
    in.cursorHasPress = std::ranges::any_of(cursor_.positions(), [](const auto& s) { return s.isClicked(); });
    in.hasMetadata = metadata_.has_value();
    in.isDeviceCapture = metadata_ && metadata_->isDeviceCapture();
    // A missing export action is reported as exporting, so one flag covers both cases in which an
    // export cannot start.
    in.exporting = view_.exporting || !services_.actions.exportRequested;
    QPointer<PlaybackScreen> self(this);
    in.removeAllZooms = [self] {
        if (self) self->removeAllZooms();
    };
    in.restoreDefaultZooms = [self] {
        if (self) self->restoreDefaultZooms();
    };
    // Both conditions are tested again when the command runs, since an export may have begun after
    // the groups were built.
    in.startExport = [self] {
        if (self && self->services_.actions.exportRequested && !self->view_.exporting) self->services_.actions.exportRequested();
    };
    return buildCommandGroups(in);
}

void PlaybackScreen::openCommandPalette() {
    auto groups = commandGroups();
    if (services_.actions.commandPalette) {
        fire(services_.actions.commandPalette(std::move(groups)));
        return;
    }
    // Until the palette lands: the same entries as a menu under the button.
    popUpCommandMenu(groups, *this, *topBar_->commandsButton());
}

void PlaybackScreen::applyViewMenu(ViewMenuAction action) {
    switch (action) {
    case ViewMenuAction::sidebar: setSidebarVisible(!view_.sidebarVisible); break;
    case ViewMenuAction::timeline: setTimelineVisible(!view_.timelineVisible); break;
    // The other two entries toggle, but this one only enters the preview. The top bar is hidden
    // there; Escape, the preview key or the exit button leads back.
    case ViewMenuAction::preview: setPreviewMode(true); break;
    }
}

bool PlaybackScreen::keysActive() const {
    // Comes first so that a disposed screen is not handed to the injected check.
    if (disposed_) return false;
    if (services_.keysActive) return services_.keysActive(*this);
    return editorWindowActive(*this);
}

bool PlaybackScreen::handleGlobalKey(const QKeyEvent& e) {
    if (!keysActive()) return false;
    const EditorKey key = globalEditorKey(e);
    switch (key) {
    case EditorKey::split: return splitAtPlayhead(false);
    case EditorKey::splitUnsnapped: return splitAtPlayhead(true);
    case EditorKey::previousSlice:
    case EditorKey::nextSlice:
        // While a text field has the focus, the slice keys are reported as unused so that typing
        // there keeps them.
        if (!initialised_ || focusInTextField()) return false;
        return navigateSlice(key == EditorKey::nextSlice);
    default: return false;
    }
}

bool PlaybackScreen::handleScreenKey(const QKeyEvent& e) {
    switch (screenEditorKey(e)) {
    case EditorKey::undo:
        // With nothing to undo the key counts as unused, and keyPressEvent() hands it to QWidget.
        if (!canUndo()) return false;
        undo();
        return true;
    case EditorKey::redo:
        if (!canRedo()) return false;
        redo();
        return true;
    case EditorKey::togglePreview: setPreviewMode(!view_.previewMode); return true;
    case EditorKey::escape:
        if (!view_.previewMode) return false;
        setPreviewMode(false);
        return true;
    case EditorKey::playPause: togglePlayPause(); return true;
    // The export tip promises it: Ctrl+E does what the Export button does.
    case EditorKey::exportMovie:
        if (!services_.actions.exportRequested) return false;
        // During an export the key is still consumed, but no second export starts.
        if (!view_.exporting) services_.actions.exportRequested();
        return true;
    case EditorKey::toStart: seekToStart(); return true;
    case EditorKey::toEnd: seekToEnd(); return true;
    default: return false;
    }
}

void PlaybackScreen::keyPressEvent(QKeyEvent* event) {
    if (handleScreenKey(*event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool PlaybackScreen::event(QEvent* event) {
    // Escape is also the navigator's pop key: the preview mode and the cut tool keep theirs.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting a ShortcutOverride makes Qt deliver Escape as an ordinary key press instead of
        // triggering a shortcut, so handleScreenKey() or the focused cut overlay can receive it.
        // With no focus widget the cast simply yields null.
        if (plainEscape(*static_cast<QKeyEvent*>(event)) &&
            (view_.previewMode || dynamic_cast<CutOverlay*>(QApplication::focusWidget()) != nullptr)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

}  // namespace vantlo
