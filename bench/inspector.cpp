// Inspector panel: switching between the format tabs and the zoom page and between tabs,
// and one "Zoom level" drag step (pointer event, controller commit, every listener with the
// undo history, the panel's rebuild, repaint), each with one zoom region and with 200 in
// the same run. Prints the per-step times (median and worst) and the 200/1 ratios; the goal
// is at most 1.5x and every step under 16.7 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "quorvane_engine/state/editor_history_controller.h"
#include "quorvane_engine/state/editor_project_controller.h"
#include "vantlo/ui/theme_scope.h"
#include "vantlo/ui/widgets/inspector/contexts/zoom_context_inspector.h"
#include "vantlo/ui/widgets/inspector/inspector_panel.h"
#include "vantlo/ui/widgets/inspector/inspector_slider.h"

using namespace vantlo;
using quorvane::ZoomRegion;

namespace {

struct Editor {
    using History = quorvane::EditorHistoryController<quorvane::EditorProjectController>;
    ThemeScope theme;
    quorvane::EditorProjectController controller;
    std::unique_ptr<History> history;
    InspectorPanel* panel;
    std::optional<TimelineSelection> selection;
    InspectorTab tab = InspectorTab::background;
    QSizeF video{1920, 1080};

    explicit Editor(int zooms) {
        std::vector<ZoomRegion> regions;
        for (int i = 0; i < zooms; ++i) {
            regions.emplace_back(quorvane::Rect::fromLTWH(480, 270, 960, 540), quorvane::millis(i * 5000),
                                 quorvane::millis(4000), 2.0);
        }
        controller.replaceZoomRegions(std::move(regions), video);
        history = std::make_unique<History>(controller);
        history->start();
        theme.resize(380, 900);
        auto* layout = new QVBoxLayout(&theme);
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new InspectorPanel(InspectorPanelServices{}, &theme);
        layout->addWidget(panel);
        controller.addListener([this](const auto&) { rebuild(); });
        rebuild();
        theme.show();
        QCoreApplication::processEvents();
    }

    void rebuild() {
        InspectorPanelArgs a;
        a.initialTab = tab;
        a.onTabChanged = [this](InspectorTab t) { tab = t; };
        a.selection = selection;
        a.zoomRegions = controller.state().zoomRegions();
        a.onZoomChanged = [this](int i, const ZoomRegion& r) { controller.updateZoomAt(i, r, video); };
        a.onCloseContext = [this] {
            selection.reset();
            rebuild();
        };
        a.canvasSize = video;
        panel->setArgs(std::move(a));
    }

    void paint() {
        QCoreApplication::processEvents();
        theme.repaint();
    }
};

struct Stats {
    double median = 0;
    double worst = 0;
};

Stats measure(int runs, const std::function<void()>& step) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        step();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

struct Results {
    Stats toZoom, toFormat, tabs, levelStep;
    Stats toZoomBuild, toFormatBuild;  // the panel's update alone, before layout and paint
};

Results run(int zooms) {
    Editor editor(zooms);
    Results r;
    const int middle = zooms / 2;
    // Warm up fonts and styles once.
    editor.selection = ZoomSelected{middle};
    editor.rebuild();
    editor.paint();
    editor.selection.reset();
    editor.rebuild();
    editor.paint();

    // Each step is one switch; the way back is not timed.
    const auto timedSwitch = [&](bool toZoomPage, Stats* buildOnly) {
        std::vector<double> ms;
        std::vector<double> building;
        for (int i = 0; i < 40; ++i) {
            editor.selection = toZoomPage ? std::nullopt : std::optional<TimelineSelection>(ZoomSelected{middle});
            editor.rebuild();
            editor.paint();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QElapsedTimer t;
            t.start();
            editor.selection = toZoomPage ? std::optional<TimelineSelection>(ZoomSelected{middle}) : std::nullopt;
            editor.rebuild();
            building.push_back(t.nsecsElapsed() / 1e6);
            editor.paint();
            ms.push_back(t.nsecsElapsed() / 1e6);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        std::sort(ms.begin(), ms.end());
        std::sort(building.begin(), building.end());
        *buildOnly = Stats{building[building.size() / 2], building.back()};
        return Stats{ms[ms.size() / 2], ms.back()};
    };
    r.toZoom = timedSwitch(true, &r.toZoomBuild);
    r.toFormat = timedSwitch(false, &r.toFormatBuild);
    editor.selection.reset();
    editor.rebuild();
    editor.paint();
    const auto tabs = visibleInspectorTabs(false);
    int next = 0;
    r.tabs = measure(70, [&] {
        editor.panel->pressTab(tabs[std::size_t(++next % int(tabs.size()))]);
        editor.paint();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });

    editor.selection = ZoomSelected{middle};
    editor.rebuild();
    editor.paint();
    InspectorSliderTrack* track = editor.panel->zoomPage()->levelSlider()->track();
    const double left = InspectorSliderTrack::kThumbRadius;
    const double usable = track->width() - 2 * left;
    auto send = [track](QEvent::Type type, double x, Qt::MouseButton b, Qt::MouseButtons bs) {
        QMouseEvent e(type, QPointF(x, 10), track->mapToGlobal(QPointF(x, 10)), b, bs, Qt::NoModifier);
        QApplication::sendEvent(track, &e);
    };
    send(QEvent::MouseButtonPress, left + usable * 0.25, Qt::LeftButton, Qt::LeftButton);
    int stepIndex = 0;
    r.levelStep = measure(120, [&] {
        ++stepIndex;
        const double t = 0.25 + 0.5 * ((stepIndex % 60) / 60.0);
        send(QEvent::MouseMove, left + usable * t, Qt::NoButton, Qt::LeftButton);
        editor.paint();
    });
    send(QEvent::MouseButtonRelease, left + usable * 0.5, Qt::LeftButton, Qt::NoButton);
    if (editor.panel->zoomPage()->levelSlider()->track() != track) {
        std::printf("warning: the slider was rebuilt during the drag\n");
    }
    return r;
}

void print(const char* what, const Stats& one, const Stats& many) {
    std::printf("%-34s %8.2f %8.2f   %8.2f %8.2f   %6.2fx\n", what, one.median, one.worst, many.median, many.worst,
                many.median / std::max(one.median, 1e-9));
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const Results one = run(1);
    const Results many = run(200);
    std::printf("%-34s %17s   %17s   %s\n", "", "1 zoom (ms)", "200 zooms (ms)", "ratio");
    std::printf("%-34s %8s %8s   %8s %8s\n", "", "median", "worst", "median", "worst");
    print("format -> zoom page", one.toZoom, many.toZoom);
    print("  of which the panel's update", one.toZoomBuild, many.toZoomBuild);
    print("zoom page -> format", one.toFormat, many.toFormat);
    print("  of which the panel's update", one.toFormatBuild, many.toFormatBuild);
    print("tab switch", one.tabs, many.tabs);
    print("zoom level drag step", one.levelStep, many.levelStep);
    return 0;
}
