/*
 * Turns command groups into a menu that opens just below the anchor widget and runs the action of
 * the chosen entry.
 */
#include "vantlo/ui/screens/editor/editor_command_menu.h"

#include <QMenu>

namespace vantlo::editor {

void popUpCommandMenu(const std::vector<EditorCommandGroup>& groups, QWidget& owner, const QWidget& anchor) {
    auto* menu = new QMenu(&owner);
    menu->setObjectName(QStringLiteral("commandMenu"));
    // popup() returns at once, so the menu has to free itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto& g : groups) {
        menu->addSection(g.title);
        for (const auto& c : g.commands) {
            QAction* a = menu->addAction(c.label);
            // An enabled command with no action still shows greyed out.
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
