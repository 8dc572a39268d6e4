#pragma once

#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "vantlo/ui/widgets/inspector/contexts/zoom_context_inspector.h"
#include "vantlo/ui/widgets/inspector/inspector_panel_args.h"
#include "vantlo/ui/widgets/inspector/inspector_types.h"

class QHBoxLayout;
class QVBoxLayout;

namespace quorvane {
class EditorProjectController;
}

namespace toolkit {
class ProviderContainer;
}

namespace vantlo {

class InspectorContextPage;
class InspectorRail;
class TipAnchor;
struct InspectorPageContext;

// What the panel takes from the program once, beside the arguments of each rebuild.
struct InspectorPanelServices {
    // Where the rail's tip finds its controller; none shows no tip.
    const toolkit::ProviderContainer* container = nullptr;
    // Stills for the zoom placement picker; none shows its placeholder.
    StillFrameLoader stillFrames;
    // The project that the format tabs and the slice page read and change themselves.
    std::shared_ptr<quorvane::EditorProjectController> controller;
};

// The editor's 380-px side panel: the format tabs with their rail when nothing is selected,
// else the page of the selected zoom region, camera region or clip slice. The editor hands
// it new arguments at each of its rebuilds; pages are updated in place while the same
// thing stays shown, and made anew when another tab or selection is shown.
class InspectorPanel : public QWidget {
    Q_OBJECT
public:
    explicit InspectorPanel(InspectorPanelServices services, QWidget* parent = nullptr);
    ~InspectorPanel() override;

    void setArgs(InspectorPanelArgs args);
    const InspectorPanelArgs& args() const { return args_; }

    // The tab chosen in the rail, and the one shown (background for a device tab chosen
    // on an ordinary recording).
    InspectorTab selectedTab() const { return selected_; }
    InspectorTab effectiveTab() const;

    // The look-template row above the body (built elsewhere); the panel owns it.
    void setTemplateRow(QWidget* row);

    // Presses the rail button of a tab, as the user would.
    void pressTab(InspectorTab tab);

    // What is shown, for tests and pictures (null when absent).
    QWidget* body() const { return body_; }
    InspectorRail* rail() const;
    TipAnchor* railTip() const;
    QWidget* tabPage() const { return tabPage_; }
    ZoomContextInspector* zoomPage() const;
    QWidget* contextPage() const;
    bool bodyIsEmpty() const { return kind_ == BodyKind::empty; }
    bool closePending() const { return closePending_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    enum class BodyKind { none, format, zoom, camera, slice, empty };

    void sync();
    BodyKind kindFor(int* index) const;
    void replaceBody(QWidget* body, BodyKind kind, int index);
    void buildFormat();
    void syncFormat();
    QWidget* makeTabPage(InspectorTab tab);
    void buildZoom(int index);
    void updateZoom(int index);
    ZoomContextInspector::Params zoomParams(int index) const;
    void buildContext(BodyKind kind, int index);
    InspectorPageContext pageContext(int index) const;
    void scheduleClose();
    static void discard(QWidget* widget);

    InspectorPanelServices services_;
    InspectorPanelArgs args_;
    bool hasArgs_ = false;
    InspectorTab selected_ = InspectorTab::background;

    QVBoxLayout* column_;
    QWidget* templateSlot_;
    QWidget* templateDivider_;
    QWidget* bodyHost_;
    QVBoxLayout* bodyLayout_;

    BodyKind kind_ = BodyKind::none;
    int bodyIndex_ = -1;
    QPointer<QWidget> body_;
    QPointer<InspectorRail> rail_;
    QPointer<TipAnchor> railTip_;
    QHBoxLayout* formatRow_ = nullptr;
    QPointer<QWidget> tabPage_;
    InspectorTab tabPageTab_ = InspectorTab::background;
    QPointer<ZoomContextInspector> zoomPage_;
    QPointer<InspectorContextPage> contextPage_;
    bool closePending_ = false;
};

}  // namespace vantlo
