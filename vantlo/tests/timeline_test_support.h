/*
 * Lets tests drive an EditorTimeline without the real editor screen: TimelineHarness supplies its
 * parameters and a fake clock, and the mouse helpers supply input. Data goes round in a loop: a
 * mouse event makes the timeline call a callback, the callback logs it and may change harness or
 * controller state, and refresh() hands the rebuilt parameters back. Time stands still until
 * step() is called, so animations need an explicit step before their result can be checked.
 * Pointer works in the coordinates of a whole view and remembers the pressed widget, while the
 * free functions send to a widget the caller names, in that widget's own coordinates.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "fake_ui_clock.h"
#include "quorvane_engine/state/editor_project_controller.h"
#include "quorvane_engine/timeline/edited_time.h"
#include "toolkit/provider_container.h"
#include "vantlo/state/snap_preference_store.h"
#include "vantlo/ui/widgets/timeline/clip_lane.h"
#include "vantlo/ui/widgets/timeline/editor_timeline.h"

namespace vantlo::testing {

using quorvane::ClipSlice;
using quorvane::millis;

// The cut range is the slice's full extent and the trim range the part that is kept, both in
// milliseconds of the recording. With (25000, 33000, 25000, 31000) the last 2 s are hidden.
inline ClipSlice trimmedSlice(std::int64_t cutStartMs, std::int64_t cutEndMs, std::int64_t trimStartMs,
                              std::int64_t trimEndMs, double speed = 1.0) {
    return ClipSlice(millis(cutStartMs), millis(cutEndMs),
                     {.trimStart = millis(trimStartMs), .trimEnd = millis(trimEndMs), .playbackSpeed = speed});
}

class PositionNotifier : public toolkit::StateNotifier<quorvane::Duration> {
public:
    PositionNotifier() : StateNotifier(quorvane::Duration(0)) {}
    // Makes a state change possible from outside, so a test can move the playhead without going
    // through refresh().
    void set(quorvane::Duration d) { setState(d); }
};

// An editor in miniature: a real project controller in a container, and a timeline whose
// parameters are rebuilt from it after every change, as the editor screen does.
struct TimelineHarness {
    // Shared with the timeline through params(), so both see the same time.
    std::shared_ptr<FakeUiClock> clock = std::make_shared<FakeUiClock>();
    toolkit::ProviderContainer container;
    std::shared_ptr<quorvane::EditorProjectController> controller;
    PositionNotifier position;
    std::optional<int> selected;
    // Log of callbacks in the order they arrive, as text such as "select 2" or "select none".
    // Seeks, hovers, flashes and scale requests go to their own lists instead.
    std::vector<std::string> calls;
    std::vector<quorvane::Duration> flashes;
    // Seeks are only recorded; position stays where the test put it.
    std::vector<quorvane::Duration> seeks;
    std::optional<quorvane::Duration> snapFlashTime;
    // Like the other plain fields, a new value reaches the timeline only with the next refresh().
    double scale = 1;
    bool hasCamera = false;
    bool keystrokeLane = false;
    std::optional<TimelineWaveform> waveform;
    std::vector<quorvane::Duration> clickTimes;
    std::vector<quorvane::ZoomRegion> zoomRegions;
    std::vector<quorvane::CameraRegion> cameraRegions;
    // Seeking, hover and scale.
    std::vector<quorvane::Duration> keepSeeks;
    std::vector<quorvane::Duration> hovers;
    int hoverEnds = 0;
    bool isPlaying = false;
    std::vector<std::pair<double, quorvane::Duration>> scaleRequests;
    std::optional<quorvane::Duration> pendingAnchor;
    int anchorClears = 0;
    // The editor stores a pinch's scale with its anchor and hands both back.
    bool applyScaleRequests = true;
    // Cut tool, keystrokes and music.
    bool cutMode = false;
    quorvane::KeystrokeRecording keystrokes;
    std::optional<quorvane::KeystrokeOverlaySettings> overlay;
    std::vector<std::string> toggled;
    bool musicSelected = false;
    // Owns the timeline as its Qt child. Members are destroyed in reverse order, so declaring host
    // after container and position means the timeline is gone before the objects it points to.
    QWidget host;
    EditorTimeline* timeline = nullptr;

    explicit TimelineHarness(std::vector<ClipSlice> clips, int width = 1040,
                             std::optional<bool> snapping = std::nullopt) {
        controller = std::make_shared<quorvane::EditorProjectController>(quorvane::EditorProjectState::defaults().copyWith(
            {.timeline = quorvane::Timeline::defaults().copyWith({.clips = std::move(clips)})}));
        // Overrides go in before the timeline is built, since it receives a pointer to this
        // container at once.
        container.override(quorvane::editorProjectControllerProvider, controller);
        // Without a value the container keeps its own snap preference provider; true or false
        // replaces it with a controller fixed to start there.
        if (snapping) {
            container.override(snapPreferenceProvider, std::make_shared<SnapPreferenceController>(*snapping));
        }
        host.setAutoFillBackground(true);
        QPalette pal = host.palette();
        pal.setColor(QPalette::Window, QColor(0x16, 0x17, 0x1c));
        host.setPalette(pal);
        timeline = new EditorTimeline(params(), &host);
        host.resize(width, 400);
        timeline->setGeometry(0, 0, width, timeline->timelineHeight());
        refresh();  // a hidden widget gets its resize event only when shown
        // Added only once timeline is set, as refresh() uses that pointer. This is also why the
        // trim callbacks below don't refresh themselves: the controller's change notification does
        // it.
        controller->addListener([this](const auto&) { refresh(); });
        step(300);  // bars settle at their first real width
    }

    // Builds a complete set from the current state on each call. The callbacks capture this
    // harness, so it must outlive any use of them.
    EditorTimeline::Params params() {
        EditorTimeline::Params p;
        const auto& clips = controller->state().timeline().clips();
        p.duration = quorvane::totalEditedDuration(clips);
        p.position = &position;
        p.onSeek = [this](quorvane::Duration t) { seeks.push_back(t); };
        p.clips = clips;
        p.selectedSliceIndex = selected;
        // The timeline does not get its new selection until refresh() hands it back, which happens
        // while it is still inside its own callback.
        p.onSliceSelected = [this](std::optional<int> i) {
            calls.push_back("select " + (i ? std::to_string(*i) : std::string("none")));
            selected = i;
            refresh();
        };
        p.onSliceTrimStart = [this](int i, quorvane::Duration t) {
            // The logged number is the raw count of the Duration, in that type's unit, not
            // necessarily milliseconds.
            calls.push_back("trimStart " + std::to_string(i) + " " + std::to_string(t.count()));
            controller->setSliceTrimStart(i, t);
        };
        p.onSliceTrimEnd = [this](int i, quorvane::Duration t) {
            calls.push_back("trimEnd " + std::to_string(i) + " " + std::to_string(t.count()));
            controller->setSliceTrimEnd(i, t, true);
        };
        p.onBeginFinalEndTrim = [this] {
            calls.push_back("beginFinalEndTrim");
            controller->beginFinalEndTrim();
        };
        p.onFinishFinalEndTrim = [this] {
            calls.push_back("finishFinalEndTrim");
            controller->finishFinalEndTrim();
        };
        p.onSnapFlash = [this](quorvane::Duration t) { flashes.push_back(t); };
        p.snapFlashTime = snapFlashTime;
        p.timelineScale = scale;
        p.clickTimes = clickTimes;
        p.zoomRegions = zoomRegions;
        p.cameraRegions = cameraRegions;
        // Only logged: zoomRegions stays as it is, so no new region appears unless the test adds
        // one.
        p.onAddZoomAt = [this](quorvane::Duration a, quorvane::Duration b) {
            calls.push_back("addZoom " + std::to_string(a.count()) + ".." + std::to_string(b.count()));
        };
        p.hasCamera = hasCamera;
        // An explicit overlay wins outright and keystrokeLane is then ignored. Otherwise
        // keystrokeLane decides whether the overlay is enabled, with its timeline display switched
        // on.
        p.keystrokeOverlay = overlay ? *overlay
                                     : quorvane::KeystrokeOverlaySettings(quorvane::KeystrokeOverlaySettings::Fields{
                                           .enabled = keystrokeLane, .showTimeline = true});
        p.keystrokes = keystrokes;
        p.onToggleKeystrokeGroup = [this](const quorvane::KeystrokeGroup& g) {
            toggled.push_back(g.label() + " x" + std::to_string(g.count()));
        };
        p.onSeekKeepSelection = [this](quorvane::Duration t) { keepSeeks.push_back(t); };
        p.onHover = [this](quorvane::Duration t) { hovers.push_back(t); };
        p.onHoverEnd = [this] { ++hoverEnds; };
        p.isPlaying = isPlaying;
        p.pendingScaleAnchor = pendingAnchor;
        p.onTimelineScaleChanged = [this](double s, quorvane::Duration anchor) {
            scaleRequests.emplace_back(s, anchor);
            // Scale and anchor are both stored before the single refresh(), so the timeline
            // receives them together. With applyScaleRequests off, the request is recorded but the
            // old scale stays, as with a parent that doesn't respond.
            if (applyScaleRequests) {
                scale = s;
                pendingAnchor = anchor;
                refresh();
            }
        };
        p.onClearPendingScaleAnchor = [this] {
            ++anchorClears;
            pendingAnchor.reset();
            refresh();
        };
        p.cutMode = cutMode;
        p.onCutModeChanged = [this](bool on) {
            calls.push_back(on ? "cutMode on" : "cutMode off");
            cutMode = on;
            refresh();
        };
        // The seam and restore callbacks leave the controller's slices untouched; tests check the
        // log entry, not a changed timeline.
        p.onClearSeamTrims = [this](int i) { calls.push_back("clearSeamTrims " + std::to_string(i)); };
        p.onMergeSeam = [this](int i) { calls.push_back("mergeSeam " + std::to_string(i)); };
        p.onRestoreHead = [this] { calls.push_back("restoreHead"); };
        p.onRestoreTail = [this] { calls.push_back("restoreTail"); };
        p.musicSelected = musicSelected;
        p.onMusicSelected = [this] {
            calls.push_back("musicSelected");
            musicSelected = true;
            refresh();
        };
        p.onZoomSelected = [this](std::optional<int> i) {
            calls.push_back("zoomSelected " + (i ? std::to_string(*i) : std::string("none")));
        };
        p.waveform = waveform;
        p.hasMicrophoneAudio = true;
        p.container = &container;
        p.clock = clock;
        return p;
    }

    void refresh() { timeline->setParams(params()); }
    void resize(int width) {
        // Only the timeline changes width, not the host. The refresh makes up for the resize event
        // a hidden widget doesn't get.
        timeline->resize(width, timeline->height());
        refresh();
        step(300);
    }

    void step(int ms) {
        // The clock moves first, so the animations are evaluated at the new time. It is one jump:
        // step(300) gives a single update, not a series of frames.
        clock->advance(std::chrono::milliseconds(ms));
        timeline->advanceAnimations();
    }

    const ClipSlice& clip(int i) const { return controller->state().timeline().clips()[static_cast<std::size_t>(i)]; }
};

inline void sendMouse(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButtons buttons,
                      Qt::MouseButton button = Qt::LeftButton) {
    // A move carries no button of its own; what is held during a drag shows only in buttons.
    // Sending is synchronous, so callbacks have run by the time this returns.
    QMouseEvent e(type, at, target->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

// Mouse input as the window would deliver it: to the widget under the press (moves and
// the release go to the same widget, as with a real grab), in its coordinates.
struct Pointer {
    QWidget* view;
    // Null while nothing is pressed; otherwise the widget that gets every event until the last
    // button is up.
    QWidget* target = nullptr;

    QWidget* under(QPointF at) const {
        QWidget* w = view->childAt(at.toPoint());
        return w ? w : view;
    }
    void send(QEvent::Type type, QPointF viewPos, Qt::MouseButton button, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* w = target ? target : under(viewPos);
        // Callers give positions in view coordinates, and the receiving widget must be view itself
        // or lie inside it for this mapping to work.
        const QPointF local = w->mapFrom(view, viewPos);
        QMouseEvent e(type, local, local, view->mapToGlobal(viewPos), button, buttons, mods);
        QApplication::sendEvent(w, &e);
    }
    void press(QPointF at, Qt::MouseButton button = Qt::LeftButton, Qt::MouseButtons buttons = Qt::LeftButton,
               Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // A second button pressed during a drag keeps the first target, even if the pointer is now
        // over another widget.
        if (!target) {
            target = under(at);
        }
        send(QEvent::MouseButtonPress, at, button, buttons, mods);
    }
    void move(QPointF at, Qt::MouseButtons buttons = Qt::LeftButton) {
        send(QEvent::MouseMove, at, Qt::NoButton, buttons);
    }
    void release(QPointF at, Qt::MouseButton button = Qt::LeftButton, Qt::MouseButtons left = Qt::NoButton) {
        send(QEvent::MouseButtonRelease, at, button, left);
        // left names the buttons still held. Releasing the right button with left = Qt::LeftButton
        // keeps the target, so the left drag can go on.
        if (left == Qt::NoButton) {
            target = nullptr;
        }
    }
    void click(QPointF at) {
        press(at);
        release(at);
    }
    // A hovering mouse (no button), delivered to whatever lies under it.
    void hover(QPointF at) {
        // Dropping any earlier target makes send() look up the widget under this point afresh.
        target = nullptr;
        send(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    }
};

inline void press(QWidget* w, QPointF at) { sendMouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton); }
inline void dragTo(QWidget* w, QPointF at) { sendMouse(w, QEvent::MouseMove, at, Qt::LeftButton); }
// The left button is the one released, so it no longer counts among the held buttons, unlike in
// press and dragTo.
inline void release(QWidget* w, QPointF at) { sendMouse(w, QEvent::MouseButtonRelease, at, Qt::NoButton); }

}  // namespace vantlo::testing
