/*
 * Chooses and builds the inspector's pages and ties project listeners to their lifetime. A tab
 * goes through one switch to its own factory, with a plain titled page as the fallback. Both kinds
 * of plain page share one layout helper, which adds a close button when it gets a callback.
 * Subscriptions are held by a child object of the page, so deleting the page ends them.
 */
#include "vantlo/ui/widgets/inspector/inspector_pages.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/inspector_icons.h"
#include "vantlo/ui/widgets/inspector/inspector_panel.h"
#include "vantlo/ui/widgets/inspector/inspector_project_watch.h"

namespace vantlo {

namespace {

// Keeps a page's project subscription for as long as the page lives.
class ProjectWatchHolder : public QObject {
public:
    // The page is the QObject parent, so it deletes this holder, and with it the watch, when it is
    // destroyed itself.
    ProjectWatchHolder(std::shared_ptr<quorvane::EditorProjectController> controller,
                       InspectorProjectWatch::Listener listener, QObject* page)
        : QObject(page), watch_(std::move(controller), std::move(listener)) {}

private:
    InspectorProjectWatch watch_;
};

void fillStandIn(QWidget* page, const QString& title, const QString& objectName, std::function<void()> onClose) {
    page->setObjectName(objectName);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);
    auto* row = new QHBoxLayout();
    auto* label = new InspectorSectionLabel(title, page);
    label->setObjectName(QStringLiteral("inspector.pageTitle"));
    row->addWidget(label, 1);
    // An empty callback means no close button, which is how the tab pages use this; context pages
    // pass the one from their context.
    if (onClose) {
        auto* close = new InspectorIconButton(InspectorIcon::close, QStringLiteral("Close"), std::move(onClose), page,
                                              32, 16, SpringyTooltipPlacement::bottom);
        row->addWidget(close, 0, Qt::AlignTop);
    }
    column->addLayout(row);
    column->addStretch(1);
}

}  // namespace

// The listener gets no arguments, as the state handed over by the watch is dropped here; a
// listener that needs the state must read it elsewhere. The holder is not returned, so a
// subscription cannot be ended before its page goes.
void watchProjectWhileAlive(const std::shared_ptr<quorvane::EditorProjectController>& controller, QWidget* page,
                            std::function<void()> listener) {
    new ProjectWatchHolder(controller, [listener = std::move(listener)](const auto&) { listener(); }, page);
}

QWidget* inspectorStandInPage(InspectorTab tab, const InspectorPageContext& context) {
    const auto name = inspectorTabNames.name(tab);
    auto* page = new QWidget();
    // The name is passed with its length, so it need not end in a null character.
    fillStandIn(page, inspectorTabLabel(tab),
                QStringLiteral("inspector.tab.") + QString::fromLatin1(name.data(), int(name.size())), nullptr);
    // Tabs follow the project while they are shown, and only then.
    watchProjectWhileAlive(context.services.controller, page, [page] { page->update(); });
    return page;
}

InspectorContextPage* inspectorStandInContextPage(const QString& title, const QString& objectName,
                                                  const InspectorPageContext& context, QWidget* parent) {
    auto* page = new InspectorContextPage(parent);
    fillStandIn(page, title, objectName, context.onClose);
    // The property counts from one: index 0 gives 1, and the default index of -1 would give 0.
    page->setProperty("number", context.index + 1);
    return page;
}

QWidget* makeInspectorTabPage(InspectorTab tab, const InspectorPageContext& context) {
    switch (tab) {
        case InspectorTab::background:
            return makeBackgroundTabPage(context);
        case InspectorTab::device:
            return makeDeviceTabPage(context);
        case InspectorTab::cursor:
            return makeCursorTabPage(context);
        case InspectorTab::camera:
            return makeCameraTabPage(context);
        case InspectorTab::captions:
            return makeCaptionsTabPage(context);
        case InspectorTab::audio:
            return makeAudioTabPage(context);
        case InspectorTab::shortcuts:
            return makeShortcutsTabPage(context);
        case InspectorTab::animation:
            return makeAnimationTabPage(context);
    }
    // Reached for a tab value that no case names, so the caller still gets a page and not null.
    return inspectorStandInPage(tab, context);
}

}  // namespace vantlo
