#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QWidget>

#include "vantlo/ui/widgets/inspector/inspector_panel_args.h"
#include "vantlo/ui/widgets/inspector/inspector_types.h"

namespace quorvane {
class EditorProjectController;
}

namespace toolkit {
class ProviderContainer;
}

namespace vantlo {

struct InspectorPanelServices;

// What every page of the side panel is made from. Both references are the panel's own
// members: they live as long as the panel and always hold its latest arguments.
struct InspectorPageContext {
    const InspectorPanelServices& services;
    const InspectorPanelArgs& args;
    // The selected region or slice for context pages; -1 for tabs and the template row.
    int index = -1;
    // Closes a context page (the editor clears the selection).
    std::function<void()> onClose;
};

// A page shown for a timeline selection. The panel keeps it while the same region or slice
// stays selected and hands it every new set of arguments.
class InspectorContextPage : public QWidget {
public:
    using QWidget::QWidget;
    virtual void updateContext(const InspectorPageContext& context) { (void)context; }
};

// The page of each format tab, made anew every time the tab is shown (parented by the panel).
QWidget* makeInspectorTabPage(InspectorTab tab, const InspectorPageContext& context);
QWidget* makeBackgroundTabPage(const InspectorPageContext& context);
QWidget* makeDeviceTabPage(const InspectorPageContext& context);
QWidget* makeCursorTabPage(const InspectorPageContext& context);
QWidget* makeCameraTabPage(const InspectorPageContext& context);
QWidget* makeCaptionsTabPage(const InspectorPageContext& context);
QWidget* makeAudioTabPage(const InspectorPageContext& context);
QWidget* makeShortcutsTabPage(const InspectorPageContext& context);
QWidget* makeAnimationTabPage(const InspectorPageContext& context);

// The pages of a selected camera region and of a selected clip slice.
InspectorContextPage* makeCameraContextPage(const InspectorPageContext& context, QWidget* parent);
InspectorContextPage* makeSliceContextPage(const InspectorPageContext& context, QWidget* parent);

// The look-template row above the panel's body, made once with the panel's first arguments;
// null shows none.
QWidget* makeTemplateRow(const InspectorPageContext& context);

// A titled page whose controls are not there yet, with a close button when `onClose` is set.
// Context pages' titles are "Camera N" / "Clip N"; the page's "number" property holds N.
QWidget* inspectorStandInPage(InspectorTab tab, const InspectorPageContext& context);
InspectorContextPage* inspectorStandInContextPage(const QString& title, const QString& objectName,
                                                  const InspectorPageContext& context, QWidget* parent);

// Calls `listener` with every new project state while `page` lives.
void watchProjectWhileAlive(const std::shared_ptr<quorvane::EditorProjectController>& controller, QWidget* page,
                            std::function<void()> listener);

}  // namespace vantlo
