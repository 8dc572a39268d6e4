// Inspector panel: switching between the format tabs and the zoom page, cycling the tabs and
// switching to each tab alone, and one step of each drag users make most ("Zoom level",
// "Padding", the colour square, a camera region's "Size", the "Music" volume: pointer event,
// controller commit, every listener with the undo history, the panel's rebuild, repaint),
// each with one zoom region and with 200 in the same run. Prints the per-step times (median
// and worst) and the 200/1 ratios; the goal is at most 1.5x and every step under 16.7 ms.
// The editor's recording is a small ffmpeg test movie with two audio streams (none when
// ffmpeg is missing), so the captions tab shows its source chips.
#include <QApplication>
#include <QElapsedTimer>
#include <QDeadlineTimer>
#include <QDir>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "quorvane_engine/state/editor_history_controller.h"
#include "quorvane_engine/state/editor_project_controller.h"
#include "quorvane_engine/models/camera_region.h"
#include "quorvane_engine/models/music_track.h"
#include "vantlo/ui/theme_scope.h"
#include "vantlo/ui/widgets/inspector/contexts/zoom_context_inspector.h"
#include "vantlo/ui/widgets/inspector/inspector_panel.h"
#include "vantlo/ui/widgets/inspector/inspector_slider.h"
#include "vantlo/ui/widgets/inspector/tabs/background_tab.h"
#include "vantlo/ui/widgets/inspector/tabs/captions_tab.h"

using namespace vantlo;
using quorvane::ZoomRegion;

namespace {

// Two seconds of a small test picture with two sine streams; empty when ffmpeg failed.
QString makeRecording(const QTemporaryDir& dir) {
    const QString path = QDir(dir.path()).filePath(QStringLiteral("bench-recording.mp4"));
    // The -map options name all three streams, because ffmpeg left to itself would keep just one
    // of the two audio streams.
    const QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=2",
                           "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-f", "lavfi", "-i",
                           "sine=frequency=880:duration=2", "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v",
                           "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", path};
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    // waitForFinished also returns false when the program could not be started, so a missing
    // ffmpeg takes the same way out as a timeout or a failed run. The empty path then goes to the
    // panel and the bench carries on.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        std::printf("warning: no test recording (ffmpeg failed): the captions tab shows no sources\n");
        return {};
    }
    return path;
}

// Set once in main before the first Editor is made; rebuild hands it to the panel each time.
QString recordingPath;

// Plays the part of the program around the panel. A gesture calls one of the callbacks set in
// rebuild, the callback changes the controller, and the controller's listener calls rebuild, which
// gives the panel fresh arguments. Selection and tab are kept here and passed in again each time.
struct Editor {
    using History = quorvane::EditorHistoryController<quorvane::EditorProjectController>;
    ThemeScope theme;
    // Declared ahead of the reference and the history on purpose: controller binds to this object,
    // and history, which works on it, is destroyed first because members go in reverse order.
    std::shared_ptr<quorvane::EditorProjectController> shared = std::make_shared<quorvane::EditorProjectController>();
    quorvane::EditorProjectController& controller = *shared;
    std::unique_ptr<History> history;
    bool device = false;
    // dragSteps compares this before and after a drag to find out whether the moves reached the
    // project at all.
    int changes = 0;  // project changes seen
    // Owned by theme through its Qt parent, so it is not deleted here.
    InspectorPanel* panel;
    std::optional<TimelineSelection> selection;
    // Follows the tab the user pressed through onTabChanged, so that a later rebuild opens the
    // panel on that tab and not on the first one.
    InspectorTab tab = InspectorTab::background;
    QSizeF video{1920, 1080};

    explicit Editor(int zooms, bool deviceRecording = false) : device(deviceRecording) {
        std::vector<ZoomRegion> regions;
        // Starts are 5 s apart with a length of 4 s, so region 1 covers 5 s to 9 s and none
        // overlap. The rectangle is the middle half of the 1920 x 1080 picture in each direction,
        // which matches the zoom of 2.0.
        for (int i = 0; i < zooms; ++i) {
            regions.emplace_back(quorvane::Rect::fromLTWH(480, 270, 960, 540), quorvane::millis(i * 5000),
                                 quorvane::millis(4000), 2.0);
        }
        // The project is filled before the history starts and before the listener is added, so
        // this setup does not count as changes or set off rebuilds.
        controller.replaceZoomRegions(std::move(regions), video);
        controller.addCameraRegion(quorvane::CameraRegion(quorvane::millis(0), quorvane::millis(8000), 0.8, 0.8, 0.22));
        quorvane::MusicTrack::Options music;
        music.sourceDuration = 60;
        // The path names no real file; the track is there so that the audio tab has a "Music"
        // volume to drag.
        controller.setMusic(quorvane::MusicTrack("/nonexistent/bench-music.m4a", "Bench music", music));
        history = std::make_unique<History>(controller);
        history->start();
        // A fixed size gives both runs the same area to lay out and paint, so a difference between
        // them comes from the number of regions.
        theme.resize(380, 900);
        auto* layout = new QVBoxLayout(&theme);
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new InspectorPanel(InspectorPanelServices{.controller = shared}, &theme);
        layout->addWidget(panel);
        // Because the rebuild hangs on the controller's notice, a timed drag step pays for it just
        // as the real editor would.
        controller.addListener([this](const auto&) {
            ++changes;
            rebuild();
        });
        rebuild();
        theme.show();
        QCoreApplication::processEvents();
    }

    // Makes the whole set of arguments anew from the current state, including the full list of
    // zoom regions. Work that grows with that list therefore shows in the run with 200. A change
    // to selection has no effect on the panel until this is called.
    void rebuild() {
        InspectorPanelArgs a;
        a.initialTab = tab;
        a.onTabChanged = [this](InspectorTab t) { tab = t; };
        a.selection = selection;
        a.zoomRegions = controller.state().zoomRegions();
        // The new region goes to the controller only; the panel sees it when the listener
        // rebuilds.
        a.onZoomChanged = [this](int i, const ZoomRegion& r) { controller.updateZoomAt(i, r, video); };
        a.onCloseContext = [this] {
            selection.reset();
            rebuild();
        };
        a.canvasSize = video;
        a.recordingPath = recordingPath;
        a.isDeviceRecording = device;
        a.hasCamera = true;
        a.cameraRegions = controller.state().cameraRegions();
        a.onCameraChanged = [this](int i, const quorvane::CameraRegion& r) { controller.updateCameraRegionAt(i, r); };
        panel->setArgs(std::move(a));
    }

    void paint() {
        // Pending layout and update events run first, so that the repaint draws the finished
        // layout. repaint() paints before it returns, where update() would leave the painting
        // until after the timer was read.
        QCoreApplication::processEvents();
        theme.repaint();
    }
};

struct Stats {
    double median = 0;
    double worst = 0;
};

// runs must be at least 1, since the median and the worst are read from the list without a check.
// With an even count the median is the upper of the two middle values: for 120 runs, index 60.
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

// The visible widget of that object name under `root`, or null.
QWidget* findNamed(QWidget* root, const QString& name) {
    for (QWidget* w : root->findChildren<QWidget*>(name)) {
        // A widget counts as visible only if its parents are too, so a match on a page that is not
        // showing is passed over. Callers must therefore open and paint the right tab before they
        // search.
        if (w->isVisible()) return w;
    }
    return nullptr;
}

// Timed pointer moves over `surface` with the button held (a horizontal sweep, or a
// diagonal one for a two-dimensional surface); the press and release are not timed.
Stats dragSteps(Editor& editor, QWidget* surface, bool twoDimensional) {
    // A control that was not found gives a warning and zero times, so the other measurements still
    // run.
    if (!surface) {
        std::printf("warning: nothing to drag\n");
        return {};
    }
    // The pointer turns null if the panel deletes the widget while it is being dragged; send then
    // does nothing instead of touching a dead object.
    QPointer<QWidget> target(surface);
    const double left = surface->width() * 0.1;
    const double usable = surface->width() * 0.8;
    // Maps 0 to 1 onto the middle 80% of the surface, clear of its edges. For a width of 300, t =
    // 0.25 gives 30 + 240 * 0.25 = 90.
    const auto at = [&](double t) {
        return QPointF(left + usable * t, twoDimensional ? surface->height() * (0.1 + 0.8 * t) : surface->height() / 2.0);
    };
    auto send = [&](QEvent::Type type, QPointF pos, Qt::MouseButton b, Qt::MouseButtons bs) {
        if (!target) return;
        QMouseEvent e(type, pos, target->mapToGlobal(pos), b, bs, Qt::NoModifier);
        // sendEvent calls the handler directly and returns when it is done, so the cost of the
        // move falls inside the step being timed.
        QApplication::sendEvent(target, &e);
    };
    const int changesBefore = editor.changes;
    // The press has to come first, since the moves are meant as part of a drag. It is painted
    // before measuring starts, so a change in the control's pressed look is not charged to the
    // first step.
    send(QEvent::MouseButtonPress, at(0.25), Qt::LeftButton, Qt::LeftButton);
    editor.paint();
    int stepIndex = 0;
    const Stats stats = measure(120, [&] {
        ++stepIndex;
        // The position climbs from 0.25 towards 0.75 in 60 steps and then jumps back, twice in 120
        // runs. No two moves in a row share a position, so a step does not simply repeat the last
        // one.
        send(QEvent::MouseMove, at(0.25 + 0.5 * ((stepIndex % 60) / 60.0)), Qt::NoButton, Qt::LeftButton);
        editor.paint();
    });
    send(QEvent::MouseButtonRelease, at(0.5), Qt::LeftButton, Qt::NoButton);
    if (!target) {
        std::printf("warning: the dragged control was rebuilt during the drag\n");
    }
    // Moves that change nothing would give very good times that mean nothing, so this is reported.
    if (editor.changes == changesBefore) {
        std::printf("warning: %s changed nothing (%d changes)\n", qPrintable(surface->objectName()),
                    editor.changes - changesBefore);
    }
    return stats;
}

// Switching to `tab` from the background tab, or to the background tab from the cursor tab
// (the way back is not timed).
Stats switchTo(Editor& editor, InspectorTab tab) {
    // The start must differ from the target, or pressing the tab would not be a switch.
    const InspectorTab from = tab == InspectorTab::background ? InspectorTab::cursor : InspectorTab::background;
    std::vector<double> ms;
    for (int i = 0; i < 30; ++i) {
        editor.panel->pressTab(from);
        editor.paint();
        // The application's main loop never runs here, and processEvents alone does not carry out
        // deleteLater. Without this call, old pages would pile up and slow the later switches;
        // here and after the timer is read, it stays out of the figures.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QElapsedTimer t;
        t.start();
        editor.panel->pressTab(tab);
        editor.paint();
        ms.push_back(t.nsecsElapsed() / 1e6);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

// All times are in milliseconds. main compares two of these, so both runs must fill toTab in the
// same order.
struct Results {
    Stats toZoom, toFormat, tabs, levelStep;
    std::vector<std::pair<InspectorTab, Stats>> toTab;  // from the background tab
    Stats paddingStep, colourStep, cameraSizeStep, musicStep;
    Stats toZoomBuild, toFormatBuild;  // the panel's update alone, before layout and paint
};

Results run(int zooms) {
    Editor editor(zooms);
    Results r;
    // A valid index in both runs: 0 with one region and 100 with 200.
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
            // Puts the panel in the opposite state first, untimed, so that the timed part is
            // always the same direction.
            editor.selection = toZoomPage ? std::nullopt : std::optional<TimelineSelection>(ZoomSelected{middle});
            editor.rebuild();
            editor.paint();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QElapsedTimer t;
            t.start();
            editor.selection = toZoomPage ? std::optional<TimelineSelection>(ZoomSelected{middle}) : std::nullopt;
            editor.rebuild();
            // Both figures come from one timer: this one stops after the rebuild, the next after
            // painting as well, so the second contains the first.
            building.push_back(t.nsecsElapsed() / 1e6);
            editor.paint();
            ms.push_back(t.nsecsElapsed() / 1e6);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // The two lists are sorted apart, so the worst build and the worst whole switch may come
        // from different rounds.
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
        // The counter goes up before it is used, so the first press is on the second tab and the
        // list then wraps round.
        editor.panel->pressTab(tabs[std::size_t(++next % int(tabs.size()))]);
        editor.paint();
        // This delete is inside the timed step, unlike in switchTo, so the figure for cycling also
        // pays for removing the old page.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });

    editor.selection = ZoomSelected{middle};
    editor.rebuild();
    editor.paint();
    // The zoom page must be showing before its slider is asked for, hence the selection, rebuild
    // and paint above.
    InspectorSliderTrack* track = editor.panel->zoomPage()->levelSlider()->track();
    const double left = InspectorSliderTrack::kThumbRadius;
    // The centre of the thumb can only travel between one radius from each end, so positions are
    // reckoned over that shorter length.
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

    editor.selection.reset();
    editor.rebuild();
    editor.paint();
    // The captions tab probes the recording once, after its first paint; the switches below
    // are the user's later ones.
    editor.panel->pressTab(InspectorTab::captions);
    editor.paint();
    if (auto* captions = editor.panel->findChild<CaptionsTab*>()) {
        // The probe's answer arrives through the event loop, so events must keep running while
        // waiting. After 10 s the bench warns and goes on, so a probe that never ends cannot hang
        // it.
        QDeadlineTimer deadline(10000);
        while (!captions->sourcesKnown() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        if (!captions->sourcesKnown()) {
            std::printf("warning: the captions tab's sources are still unknown\n");
        }
    }
    for (InspectorTab tab : visibleInspectorTabs(false)) {
        r.toTab.emplace_back(tab, switchTo(editor, tab));
    }
    {
        // The device tab needs an editor whose recording is marked as a device's. The block
        // destroys this second editor before the drags below, so it takes no part in their times.
        Editor deviceEditor(zooms, true);
        r.toTab.emplace_back(InspectorTab::device, switchTo(deviceEditor, InspectorTab::device));
    }

    editor.panel->pressTab(InspectorTab::background);
    editor.paint();
    auto* padding = qobject_cast<InspectorSlider*>(findNamed(editor.panel, QStringLiteral("background.padding")));
    // A missing widget, or one of another type, leaves padding null, which dragSteps reports.
    r.paddingStep = dragSteps(editor, padding ? padding->track() : nullptr, false);
    if (auto* tab = editor.panel->findChild<BackgroundTab*>()) {
        // The colour square is looked for only after the "Solid" category has been chosen and
        // painted, because findNamed passes over what is not showing.
        tab->selectCategory("Solid");
        editor.paint();
        QCoreApplication::processEvents();
    }
    r.colourStep = dragSteps(editor, findNamed(editor.panel, QStringLiteral("sv-square")), true);

    editor.panel->pressTab(InspectorTab::audio);
    editor.paint();
    r.musicStep = dragSteps(editor, findNamed(editor.panel, QStringLiteral("audio.volume.Music")), false);

    // Index 0 is the one camera region added in the constructor. Selecting it opens the camera
    // page, where the size slider is found.
    editor.selection = CameraSelected{0};
    editor.rebuild();
    editor.paint();
    auto* size = qobject_cast<InspectorSlider*>(findNamed(editor.panel, QStringLiteral("camera.size")));
    r.cameraSizeStep = dragSteps(editor, size ? size->track() : nullptr, false);
    editor.selection.reset();
    editor.rebuild();
    return r;
}

void print(const char* what, const Stats& one, const Stats& many) {
    // The ratio compares medians, so one slow round does not decide it: 2.00 ms and 3.00 ms give
    // 1.50x. The tiny floor avoids dividing by zero when a control was missing and its times are
    // 0.
    std::printf("%-34s %8.2f %8.2f   %8.2f %8.2f   %6.2fx\n", what, one.median, one.worst, many.median, many.worst,
                many.median / std::max(one.median, 1e-9));
}

}  // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication is made, which picks its platform then. Offscreen needs no
    // display, and this replaces a value already set in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Only takes the library's own options from the command line; the measuring is done by run and
    // not by registered benchmarks.
    benchmark::Initialize(&argc, argv);
    // Deletes its directory when destroyed, so it must live until both runs are over.
    const QTemporaryDir recordings;
    recordingPath = makeRecording(recordings);
    const Results one = run(1);
    const Results many = run(200);
    std::printf("%-34s %17s   %17s   %s\n", "", "1 zoom (ms)", "200 zooms (ms)", "ratio");
    std::printf("%-34s %8s %8s   %8s %8s\n", "", "median", "worst", "median", "worst");
    print("format -> zoom page", one.toZoom, many.toZoom);
    print("  of which the panel's update", one.toZoomBuild, many.toZoomBuild);
    print("zoom page -> format", one.toFormat, many.toFormat);
    print("  of which the panel's update", one.toFormatBuild, many.toFormatBuild);
    print("tab switch", one.tabs, many.tabs);
    // Pairs the two lists by position, which holds because both were filled from the same tab list
    // with the device tab last.
    for (std::size_t i = 0; i < one.toTab.size(); ++i) {
        const QString label = QStringLiteral("-> ") + inspectorTabLabel(one.toTab[i].first) + QStringLiteral(" tab");
        print(label.toUtf8().constData(), one.toTab[i].second, many.toTab[i].second);
    }
    print("zoom level drag step", one.levelStep, many.levelStep);
    print("padding drag step", one.paddingStep, many.paddingStep);
    print("colour square drag step", one.colourStep, many.colourStep);
    print("camera size drag step", one.cameraSizeStep, many.cameraSizeStep);
    print("music volume drag step", one.musicStep, many.musicStep);
    return 0;
}
