#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inspector_test_support.h"
#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/inspector_slider.h"

namespace vantlo::testing {

// A project whose timeline holds these slices.
inline quorvane::EditorProjectState projectWithSlices(std::vector<quorvane::ClipSlice> slices,
                                                      quorvane::EditorProjectState base = {}) {
    return base.copyWith({.timeline = base.timeline().copyWith({.clips = std::move(slices)})});
}

inline quorvane::Duration seconds(double s) { return quorvane::Duration(std::llround(s * 1'000'000)); }

// The panel as the editor runs it for the pages that change the project themselves: the
// controller reaches the pages through the panel's services, the undo history watches it,
// and the editor's callbacks are recorded in `calls`.
struct PanelRig {
    using History = quorvane::EditorHistoryController<quorvane::EditorProjectController>;

    ThemeScope theme;
    std::shared_ptr<quorvane::EditorProjectController> controller;
    std::unique_ptr<History> history;
    ManualTimer* quietTimer = nullptr;
    InspectorPanel* panel = nullptr;
    InspectorPanelArgs args;
    std::vector<std::string> calls;

    explicit PanelRig(quorvane::EditorProjectState initial = {})
        : controller(std::make_shared<quorvane::EditorProjectController>(std::move(initial))) {
        auto timer = std::make_unique<ManualTimer>();
        quietTimer = timer.get();
        history = std::make_unique<History>(*controller, std::move(timer));
        history->start();
        theme.resize(380, 900);
        auto* layout = new QVBoxLayout(&theme);
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new InspectorPanel(InspectorPanelServices{.controller = controller}, &theme);
        layout->addWidget(panel);
        args.onTabChanged = [this](InspectorTab t) { args.initialTab = t; };
        args.onCloseContext = [this] {
            calls.push_back("onClose");
            args.selection.reset();
            apply();
        };
        args.onSliceRemoved = [this](int i) {
            calls.push_back("onRemoved " + std::to_string(i) + " of " + std::to_string(slices().size()));
        };
    }

    void apply() { panel->setArgs(args); }

    void showTab(InspectorTab tab) {
        args.selection.reset();
        args.initialTab = tab;
        apply();
        theme.show();
        settle();
    }

    void selectSlice(int index) {
        args.selection = SliceSelected{index};
        apply();
        theme.show();
        settle();
    }

    template <typename Page>
    Page* tab() const {
        return dynamic_cast<Page*>(panel->tabPage());
    }
    template <typename Page>
    Page* context() const {
        return dynamic_cast<Page*>(panel->contextPage());
    }

    const quorvane::EditorProjectState& project() const { return controller->state(); }
    std::vector<quorvane::ClipSlice> slices() const { return project().timeline().clips().toVector(); }

    // The project has been quiet long enough for the history to record it.
    void quiet() { quietTimer->fire(); }

    QImage grab() const { return panel->grab().toImage(); }
    bool save(const QString& name) const { return grab().save(inspectorOutputDir() + QLatin1Char('/') + name); }
};

// Moves a slider's thumb to a value as a pointer press on its track would.
inline void pressSliderAt(InspectorSlider* slider, double value) {
    InspectorSliderTrack* track = slider->track();
    const QPointF at(track->xForValue(value), track->height() / 2.0);
    mouseDrag(track, at, at, 1);
}

inline void tapReset(InspectorSlider* slider) { tap(&slider->resetButton()->button()); }
inline void tapSwitch(InspectorToggle* toggle) { tap(toggle->switchWidget()); }

}  // namespace vantlo::testing
