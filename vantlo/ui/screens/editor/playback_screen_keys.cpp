// The editor screen's keys, the command palette and the View menu.
#include "vantlo/ui/screens/playback_screen.h"

#include <QKeyEvent>

#include "vantlo/state/unawaited.h"
#include "vantlo/ui/screens/editor/editor_command_menu.h"
#include "vantlo/ui/screens/editor/editor_key_handler.h"
#include "vantlo/ui/screens/editor/editor_keys.h"
#include "vantlo/ui/screens/editor/editor_top_bar.h"

namespace vantlo {

using namespace editor;

std::vector<EditorCommandGroup> PlaybackScreen::commandGroups() {
    return editorCommandGroups(*this);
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
    case ViewMenuAction::preview: setPreviewMode(true); break;
    }
}

bool PlaybackScreen::keysActive() const {
    if (disposed_) return false;
    if (services_.keysActive) return services_.keysActive(*this);
    return editorWindowActive(*this);
}

bool PlaybackScreen::handleGlobalKey(const QKeyEvent& e) {
    return handleGlobalEditorKey(*this, e);
}

bool PlaybackScreen::handleScreenKey(const QKeyEvent& e) {
    return handleScreenEditorKey(*this, e);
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
        if (editorKeepsEscape(*this, *static_cast<QKeyEvent*>(event))) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

}  // namespace vantlo
