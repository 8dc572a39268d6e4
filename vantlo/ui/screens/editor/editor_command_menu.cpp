#include "vantlo/ui/screens/editor/editor_command_menu.h"

#include <QMenu>
#include <QPointer>

#include <algorithm>

#include "vantlo/ui/screens/playback_screen.h"

namespace vantlo::editor {

std::vector<EditorCommandGroup> editorCommandGroups(PlaybackScreen& screen) {
    CommandInputs in;
    in.hasActiveZooms = !screen.project().timeline().activeZoomRegions().empty();
    in.cursorHasPress = std::ranges::any_of(screen.cursor().positions(), [](const auto& s) { return s.isClicked(); });
    in.hasMetadata = screen.metadata().has_value();
    in.isDeviceCapture = screen.metadata() && screen.metadata()->isDeviceCapture();
    in.exporting = screen.exporting() || !screen.actions().exportRequested;
    QPointer<PlaybackScreen> self(&screen);
    in.removeAllZooms = [self] {
        if (self) self->removeAllZooms();
    };
    in.restoreDefaultZooms = [self] {
        if (self) self->restoreDefaultZooms();
    };
    in.startExport = [self] {
        if (self && self->actions().exportRequested && !self->exporting()) self->actions().exportRequested();
    };
    return buildCommandGroups(in);
}

void popUpCommandMenu(const std::vector<EditorCommandGroup>& groups, QWidget& owner, const QWidget& anchor) {
    auto* menu = new QMenu(&owner);
    menu->setObjectName(QStringLiteral("commandMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto& g : groups) {
        menu->addSection(g.title);
        for (const auto& c : g.commands) {
            QAction* a = menu->addAction(c.label);
            a->setEnabled(c.enabled && static_cast<bool>(c.action));
            const auto action = c.action;
            QObject::connect(a, &QAction::triggered, &owner, [action] {
                if (action) action();
            });
        }
    }
    menu->popup(anchor.mapToGlobal(QPoint(0, anchor.height() + 6)));
}

}  // namespace vantlo::editor
