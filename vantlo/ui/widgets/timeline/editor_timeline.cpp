/*
 * Lays out the ruler, lanes and overlays over one horizontal axis and keeps them in step with the
 * params. A change runs through relayout(), which derives scale and content width, then
 * applyAxis(), which clamps the scroll and hands out the axis; pushLaneParams() follows with data
 * and callbacks. The closures given to the lanes read p_ when called, so they use the latest
 * callbacks. Tweens on the ticker's clock feed the pads, the keystroke reveal and the cut lane's
 * offset, so the geometry depends on the moment it is computed.
 */
#include "vantlo/ui/widgets/timeline/editor_timeline.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QGraphicsOpacityEffect>
#include <QInputDevice>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointer>
#include <QTimer>
#include <QWheelEvent>

#include "quorvane_engine/editor/cut_decision.h"
#include "quorvane_engine/state/editor_project_controller.h"
#include "toolkit/provider_container.h"
#include "vantlo/state/snap_preference_store.h"
#include "vantlo/ui/tips/tip_anchor.h"
#include "vantlo/state/ui_clock.h"
#include "vantlo/ui/widgets/timeline/camera_lane.h"
#include "vantlo/ui/widgets/timeline/clip_lane.h"
#include "vantlo/ui/widgets/timeline/cut_marker_strip.h"
#include "vantlo/ui/widgets/timeline/cut_overlay.h"
#include "vantlo/ui/widgets/timeline/editor_timeline_internal.h"
#include "vantlo/ui/widgets/timeline/keystroke_timeline_lane.h"
#include "vantlo/ui/widgets/timeline/music_lane.h"
#include "vantlo/ui/widgets/timeline/frame_ticker.h"
#include "vantlo/ui/widgets/timeline/playhead_painter.h"
#include "vantlo/ui/widgets/timeline/snap_flash_overlay.h"
#include "vantlo/ui/widgets/timeline/time_ruler.h"
#include "vantlo/ui/widgets/timeline/zoom_lane.h"

namespace vantlo {

using namespace editor_timeline_internal;

EditorTimeline::EditorTimeline(Params params, QWidget* parent) : QWidget(parent), p_(std::move(params)) {
    setObjectName(QStringLiteral("editor-timeline"));
    setMouseTracking(true);
    // Created before the children, which share its clock, and before the tweens, which start from
    // its time.
    ticker_ = std::make_unique<FrameTicker>(p_.clock, [this] { return tick(); }, this);
    const auto clock = ticker_->clock();
    const double now = ticker_->nowMs();
    // A zero-length tween already stands at its end value, so pads and pin rest at 0 and the
    // keystroke lane starts fully open or fully closed instead of animating in.
    padLeft_ = padRight_ = Tween{0, 0, now, 0, linear};
    pin_ = Tween{0, 0, now, 0, linear};
    const double r = keystrokeLaneWanted(p_) ? 1 : 0;
    reveal_ = Tween{r, r, now, 0, linear};

    ruler_ = new TimeRuler(this);
    static const char* const slotNames[] = {"timeline-cut-markers-slot", "timeline-cut-overlay-slot",
                                            "timeline-zoom-lane-slot",   "timeline-camera-lane-slot",
                                            "timeline-keystroke-lane-slot", "timeline-music-lane-slot"};
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        slots_[i] = new QWidget(this);
        slots_[i]->setObjectName(QString::fromLatin1(slotNames[i]));
        slots_[i]->setMouseTracking(false);
    }
    // Over their slots, reaching a little above them for the delete buttons.
    zoomLane_ = new ZoomLane(this, clock);
    if (p_.container) {
        // The lane is where a first zoom is added: its tip points there, over a dimmed window.
        zoomTip_ = new TipAnchor(TipId::editorZoomKeyframe, zoomLane_, /*dimmedBackdrop=*/true, *p_.container, this);
        zoomTip_->setObjectName(QStringLiteral("timeline-zoom-tip"));
    }
    cameraLane_ = new CameraLane(this, clock);
    clipLane_ = new ClipLane(clock, this);
    // Under the cut-marker strip: its overhang must not take the strip's pointer events.
    clipLane_->stackUnder(slot(Slot::cutMarkers));
    slot(Slot::cutOverlay)->raise();
    cutMarkers_ = new CutMarkerStrip(clock, slot(Slot::cutMarkers));
    keystrokeLane_ = new KeystrokeTimelineLane(clock, slot(Slot::keystrokeLane));
    snapFlash_ = new SnapFlashOverlay(this);
    playhead_ = new PlayheadPainter(clock, this);
    // The playhead is raised last, so it draws over the snap flash as well as the lanes.
    snapFlash_->raise();
    playhead_->raise();

    if (p_.cutMode) {
        floatStartMs_ = now;
        ticker_->request();
    }
    // The project is read before the music lane is built from it, and hasMusic_ is set before the
    // first relayout(), whose height counts that row. Without a container the music row stays
    // hidden.
    if (p_.container) {
        project_ = p_.container->read(quorvane::editorProjectControllerProvider);
        musicListener_ = project_->addListener([this](const auto&) { readMusic(); });
        hasMusic_ = project_->state().timeline().music().has_value();
    }
    musicLane_ = new MusicLane(project_, clock, slot(Slot::musicLane));
    for (QWidget* w : slots_) {
        // Hover moves reach the view only through widgets that track the mouse.
        w->setMouseTracking(true);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{ruler_, clipLane_, zoomLane_, cameraLane_, cutMarkers_,
                                                      keystrokeLane_, musicLane_}) {
        watch(w);
    }
    wheelEnd_ = ticker_->clock()->makeTimer();
    syncCutOverlay();
    if (p_.position) {
        listenedPosition_ = p_.position;
        positionListener_ = p_.position->addListener([this](const auto&) { onPositionTick(); });
    }
    // relayout() sets the scale and content width that pushLaneParams() copies into the lanes'
    // axes, so it has to run first. The position tick comes once both are in place.
    relayout();
    pushLaneParams();
    onPositionTick();
}

EditorTimeline::~EditorTimeline() {
    // The lanes first, while everything their callbacks reach is still alive: hiding one
    // mid-drag later would report the drag's end to a half-destroyed timeline.
    for (QWidget* w : std::initializer_list<QWidget*>{clipLane_, zoomLane_, cameraLane_, cutMarkers_, cutOverlay_,
                                                      keystrokeLane_, musicLane_}) {
        // Filters go before any deletion, so events sent while a lane is torn down no longer pass
        // through eventFilter(). The cut overlay is null outside cut mode.
        if (w) {
            w->removeEventFilter(this);
        }
    }
    delete clipLane_;
    clipLane_ = nullptr;
    delete zoomLane_;
    zoomLane_ = nullptr;
    delete zoomTip_;
    zoomTip_ = nullptr;
    delete cameraLane_;
    cameraLane_ = nullptr;
    delete cutOverlay_;
    cutOverlay_ = nullptr;
    delete musicLane_;
    musicLane_ = nullptr;
    delete keystrokeLane_;
    keystrokeLane_ = nullptr;
    delete cutMarkers_;
    cutMarkers_ = nullptr;
    wheelEnd_.reset();
    // The listeners capture this, while the position and the project can live on, so both are
    // detached here.
    if (listenedPosition_) {
        listenedPosition_->removeListener(positionListener_);
    }
    if (project_) {
        project_->removeListener(musicListener_);
    }
}

void EditorTimeline::readMusic() {
    if (!project_) {
        return;
    }
    // Only a change of the music track's presence matters here.
    const bool has = project_->state().timeline().music().has_value();
    if (has != hasMusic_) {
        hasMusic_ = has;
        relayout();
    }
}

void EditorTimeline::setParams(Params params) {
    const Params old = std::move(p_);
    p_ = std::move(params);
    p_.container = old.container;  // read once, at creation
    const double now = ticker_->nowMs();
    // Taken before relayout() overwrites pps_ and clamps offset_: applyScale() needs the old
    // values to find where a time stood in the view.
    const AxisBefore before{pps_, scrollLeftInset(), offset_};
    if (keystrokeLaneWanted(p_) != keystrokeLaneWanted(old)) {
        revealForward_ = keystrokeLaneWanted(p_);
        // Starts from the current value, so a change of mind half-way does not restart the run,
        // and the duration shrinks with the distance left. Closing from 0.3 takes 0.3 of
        // kRevealMs.
        reveal_ = Tween{reveal_.at(now), revealForward_ ? 1.0 : 0.0, now,
                        kRevealMs * std::abs((revealForward_ ? 1.0 : 0.0) - reveal_.at(now)), linear};
        ticker_->request();
    }
    if (p_.cutMode != old.cutMode) {
        if (p_.cutMode) {
            // The float's sine starts from zero at this time, so turning the tool on adds no jump.
            // Turning it off runs the pin back to 0 instead.
            floatStartMs_ = now;
        } else {
            cutProximity_.reset();
            runTo(pin_, 0, now, kPinMs);
        }
        ticker_->request();
        syncCutOverlay();
    }
    // Playback takes the hover marker away; the counter moves only if there was one.
    if (p_.isPlaying) {
        if (playhead_->hoverProgress()) {
            ++hoverChanges_;
        }
        playhead_->setHoverProgress(std::nullopt);
    }
    if (p_.isPlaying != old.isPlaying) {
        userScrolled_ = false;
    }
    // A pending anchor counts as a rescale even at an unchanged scale, so that applyScale() still
    // queues its clearing.
    const bool rescale = p_.timelineScale != old.timelineScale || p_.pendingScaleAnchor.has_value();
    relayout();
    if (rescale) {
        applyScale(before);
    }
    // p_ already holds the new notifier, so listenedPosition_ is what remembers where the listener
    // sits. The old notifier must still be alive at this point for the removal.
    if (p_.position != listenedPosition_) {
        if (listenedPosition_) {
            listenedPosition_->removeListener(positionListener_);
        }
        listenedPosition_ = p_.position;
        if (listenedPosition_) {
            positionListener_ = listenedPosition_->addListener([this](const auto&) { onPositionTick(); });
        }
    }
    onPositionTick();
    pushLaneParams();
    if (padSide_ == TrimSide::right) {
        adjustScrollDuringRightDrag();
    }
}

// The tween itself is linear; the easing is applied on reading, with the curve chosen by
// direction. The clamp keeps the result usable both as an opacity and as a share of the lane's
// height.
double EditorTimeline::laneReveal() const {
    const double v = reveal_.at(ticker_->nowMs());
    return std::clamp(revealForward_ ? easeOutCubic(v) : easeInCubic(v), 0.0, 1.0);
}

// 162 px reach down to the bottom of the zoom row (116 + 46); the other rows add to that. With
// camera, fully revealed keystrokes and music it is 162 + 52 + 46 + 42 = 302. These numbers must
// agree with the geometry in relayout().
int EditorTimeline::timelineHeight() const {
    const double r = laneReveal();
    return static_cast<int>(std::lround(162 + (p_.hasCamera ? 52 : 0) + 46 * r + (hasMusic_ ? 42 : 0)));
}

// Uses the same 0.001 threshold as relayout(), so a top is given only while the lane's box is
// shown. The two values are the bottoms of the camera row and the zoom row.
std::optional<int> EditorTimeline::keystrokeTop() const {
    if (laneReveal() > 0.001) {
        return p_.hasCamera ? 214 : 162;
    }
    return std::nullopt;
}

// The row's 42 px are a 6 px gap and the 36 px box that relayout() sets against the bottom edge.
std::optional<int> EditorTimeline::musicTop() const {
    if (hasMusic_) {
        return timelineHeight() - 42;
    }
    return std::nullopt;
}

// The width of the first slice's trimmed head at the current scale, capped at 200 px so that a
// long trim cannot push the content arbitrarily far. No clips give 0.
double EditorTimeline::ghostPxForFirstSlice() const {
    if (p_.clips.empty()) {
        return 0;
    }
    const auto& s = p_.clips.first();
    return std::min(ghostPixels(s.trimStart() - s.cutStart(), s.playbackSpeed(), pps_), 200.0);
}

double EditorTimeline::ghostPxForLastSlice() const {
    if (p_.clips.empty()) {
        return 0;
    }
    const auto& s = p_.clips.last();
    return std::min(ghostPixels(s.cutEnd() - s.trimEnd(), s.playbackSpeed(), pps_), 200.0);
}

double EditorTimeline::leftPadPx() const { return padLeft_.at(ticker_->nowMs()) * (ghostPxForFirstSlice() + 20); }
double EditorTimeline::rightPadPx() const { return padRight_.at(ticker_->nowMs()) * (ghostPxForLastSlice() + 20); }

// The origin is where content x = 0 falls in the view: 20 px with closed pads and no scroll, and
// further left by each pixel scrolled.
TimeAxis EditorTimeline::timeAxis() const { return TimeAxis{pps_, contentWidth_, scrollLeftInset() - offset_}; }

// Sums the slices' edited widths to find the right end of the last one. It gives 0 while there is
// no viewport or the duration is under a millisecond.
double EditorTimeline::computeBodyRightContentX() const {
    if (viewport_ <= 0 || p_.duration < quorvane::millis(1)) {
        return 0;
    }
    double x = 0;
    for (const auto& s : p_.clips) {
        x += timeToX(sliceEditedLength(s), pps_);
    }
    return x;
}

// Blends two motions by the eased pin: a sine float of 2 px either way at pin 0, and a steady 3 px
// drop at pin 1. Outside cut mode the phase is 0, so only the pin's share remains and fades as it
// runs back.
double EditorTimeline::cutLaneOffset() const {
    const double now = ticker_->nowMs();
    const double p = easeOutCubic(pin_.at(now));
    const double f = p_.cutMode ? std::fmod(std::max(now - floatStartMs_, 0.0) / kFloatMs, 1.0) : 0.0;
    return std::sin(2 * std::numbers::pi * f) * 2 * (1 - p) + 3 * p;
}

void EditorTimeline::relayout() {
    viewport_ = std::max(0, width());
    const double usable = std::max(viewport_ - 40, 0.0);
    // A scale that is not finite falls back to 1. A 1040 px view leaves 1000 px after the two 20
    // px insets; at scale 2 the content is 2000 px wide, and with closed pads the scroll range is
    // 2040 - 1040 = 1000 px.
    const double scale = std::isfinite(p_.timelineScale) ? std::clamp(p_.timelineScale, 1.0, 8.0) : 1.0;
    contentWidth_ = usable * scale;
    pps_ = pixelsPerSecond(p_.duration, usable, scale);
    const int h = timelineHeight();
    if (minimumHeight() != h || maximumHeight() != h) {
        setFixedHeight(h);
    }
    const int v = static_cast<int>(viewport_);
    ruler_->setGeometry(0, 0, v, TimeRuler::rulerHeight);
    slot(Slot::cutMarkers)->setGeometry(0, 20, v, 44);
    // The clip row starts at 64; the widget starts one overhang higher and is two overhangs
    // taller, so its row still lines up. Only this lane moves with cutLaneOffset(), while the
    // overlay slot over it stays put.
    clipLane_->setGeometry(0, 64 - ClipLane::overhang + static_cast<int>(std::lround(cutLaneOffset())), v,
                           ClipLane::laneHeight + 2 * ClipLane::overhang);
    slot(Slot::cutOverlay)->setGeometry(0, 64, v, 46);
    slot(Slot::cutOverlay)->setVisible(p_.cutMode);
    constexpr int over = RegionLane::overhang;
    slot(Slot::zoomLane)->setGeometry(0, 116, v, 46);
    if (zoomTip_) {
        // The tip's anchor holds the lane and stands in its place; the lane fills it at once,
        // before the anchor's layout runs (a hidden timeline's layout waits until shown).
        zoomTip_->setGeometry(0, 116 - over, v, 46 + over);
        zoomLane_->setGeometry(0, 0, v, 46 + over);
    } else {
        zoomLane_->setGeometry(0, 116 - over, v, 46 + over);
    }
    slot(Slot::cameraLane)->setGeometry(0, 168, v, 46);
    cameraLane_->setGeometry(0, 168 - over, v, 46 + over);
    slot(Slot::cameraLane)->setVisible(p_.hasCamera);
    cameraLane_->setVisible(p_.hasCamera);
    const double r = laneReveal();
    slot(Slot::keystrokeLane)->setGeometry(0, p_.hasCamera ? 214 : 162, v, static_cast<int>(std::lround(46 * r)));
    slot(Slot::keystrokeLane)->setVisible(r > 0.001);
    // The box fades with its reveal; the effect exists only while it is part-way.
    QWidget* keystrokeBox = slot(Slot::keystrokeLane);
    if (r > 0.001 && r < 1) {
        auto* fade = qobject_cast<QGraphicsOpacityEffect*>(keystrokeBox->graphicsEffect());
        if (!fade) {
            fade = new QGraphicsOpacityEffect(keystrokeBox);
            keystrokeBox->setGraphicsEffect(fade);
        }
        fade->setOpacity(r);
    } else if (keystrokeBox->graphicsEffect()) {
        keystrokeBox->setGraphicsEffect(nullptr);
    }
    slot(Slot::musicLane)->setGeometry(0, h - 36, v, 36);
    slot(Slot::musicLane)->setVisible(hasMusic_);
    cutMarkers_->setGeometry(0, 0, v, 44);
    keystrokeLane_->setGeometry(0, 6, v, KeystrokeTimelineLane::laneHeight);
    keystrokeLane_->setVisible(r > 0.001);
    musicLane_->setGeometry(0, 0, v, 36);
    if (cutOverlay_) {
        cutOverlay_->setGeometry(0, 0, v, 46);
    }
    playhead_->setGeometry(0, 0, v, h);
    snapFlash_->setGeometry(0, 0, v, h);
    applyAxis();
}

void EditorTimeline::applyAxis() {
    // A layout can shrink the scroll range, so the offset is clamped before the axis is built.
    // Otherwise the children would be placed by an offset beyond the end.
    offset_ = clampRange(offset_, 0, maxScrollOffset());
    const TimeAxis axis = timeAxis();
    ruler_->setParams(p_.duration, axis, p_.onSeek);
    clipLane_->setAxis(axis);
    zoomLane_->setAxis(axis);
    cameraLane_->setAxis(axis);
    playhead_->setAxis(axis);
    // The closure holds its own copy of the axis, so it is correct only until the next change;
    // passing it again here keeps the flash at the right place after a scroll or zoom.
    snapFlash_->setParams(p_.snapFlashTime, [axis](Duration t) { return axis.xOf(t); });
    cutMarkers_->setAxis(axis);
    keystrokeLane_->setAxis(axis);
    musicLane_->setAxis(axis);
    if (cutOverlay_) {
        cutOverlay_->setAxis(axis);
    }
}

// Refreshes each lane's data, axis and callbacks in one go. The closures capture this, which is
// why the destructor deletes the lanes before the members they reach.
void EditorTimeline::pushLaneParams() {
    ClipLane::Params lane;
    lane.clips = p_.clips;
    lane.selectedIndex = p_.selectedSliceIndex;
    lane.axis = timeAxis();
    lane.onSelected = [this](std::optional<int> i) { callBack(p_.onSliceSelected, i); };
    lane.onTrimStart = [this](int i, Duration t) { callBack(p_.onSliceTrimStart, i, t); };
    lane.onTrimEnd = [this](int i, Duration t) { callBack(p_.onSliceTrimEnd, i, t); };
    lane.onTrimDrag = [this](std::optional<TrimDragInfo> info) { setTrimDragging(info); };
    // False during a pinch and while it is ending; the same value goes to the zoom and camera
    // lanes and the cut markers.
    lane.interactive = interactive();
    lane.waveform = p_.waveform;
    lane.hasMicrophoneAudio = p_.hasMicrophoneAudio;
    lane.hasSystemAudio = p_.hasSystemAudio;
    lane.onEdgeScroll = [this](double gx) { followCursorAtViewportEdge(gx); };
    clipLane_->setParams(std::move(lane));

    ZoomLane::Params zoom;
    zoom.duration = p_.duration;
    zoom.axis = timeAxis();
    // Regions are in source time while the axis counts edited time, so the clips that relate the
    // two are passed with them.
    zoom.regions = p_.zoomRegions;
    zoom.clips = p_.clips;
    zoom.selectedIndex = p_.selectedZoomIndex;
    zoom.onChanged = [this](int i, const quorvane::ZoomRegion& r) { callBack(p_.onZoomChanged, i, r); };
    zoom.onSelected = [this](std::optional<int> i) { callBack(p_.onZoomSelected, i); };
    zoom.onDelete = [this](int i) { callBack(p_.onZoomDelete, i); };
    zoom.onAddAt = [this](Duration s, Duration e) { callBack(p_.onAddZoomAt, s, e); };
    zoom.trimDragging = activeTrim_.has_value();
    zoom.interactive = interactive();
    zoomLane_->setParams(std::move(zoom));

    CameraLane::Params camera;
    camera.duration = p_.duration;
    camera.axis = timeAxis();
    camera.regions = p_.cameraRegions;
    camera.clips = p_.clips;
    camera.selectedIndex = p_.selectedCameraIndex;
    camera.onSelected = [this](std::optional<int> i) { callBack(p_.onCameraSelected, i); };
    camera.onChanged = [this](int i, const quorvane::CameraRegion& r) { callBack(p_.onCameraChanged, i, r); };
    camera.onDelete = [this](int i) { callBack(p_.onCameraDelete, i); };
    camera.onAddAt = [this](Duration s, Duration e) { callBack(p_.onAddCameraAt, s, e); };
    camera.trimDragging = activeTrim_.has_value();
    camera.interactive = interactive();
    cameraLane_->setParams(std::move(camera));
    playhead_->setFlash(p_.playheadFlash);

    CutMarkerStrip::Params markers;
    markers.clips = p_.clips;
    markers.axis = timeAxis();
    markers.onClearSeamTrims = [this](int seam) { callBack(p_.onClearSeamTrims, seam); };
    markers.onMergeSeam = [this](int seam) { callBack(p_.onMergeSeam, seam); };
    markers.onRestoreHead = [this] { callBack(p_.onRestoreHead); };
    markers.onRestoreTail = [this] { callBack(p_.onRestoreTail); };
    markers.interactive = interactive();
    markers.trimDragging = activeTrim_.has_value();
    markers.activeTrim = activeTrim_;
    cutMarkers_->setParams(std::move(markers));

    KeystrokeTimelineLane::Params keys;
    keys.keystrokes = p_.keystrokes;
    keys.overlay = p_.keystrokeOverlay;
    keys.clips = p_.clips;
    keys.axis = timeAxis();
    keys.onToggleGroup = [this](const quorvane::KeystrokeGroup& g) { callBack(p_.onToggleKeystrokeGroup, g); };
    keystrokeLane_->setParams(std::move(keys));

    MusicLane::Params music;
    music.axis = timeAxis();
    // The duration counts microseconds: 2500000 becomes 2.5 seconds.
    music.durationSeconds = static_cast<double>(p_.duration.count()) / 1e6;
    music.selected = p_.musicSelected;
    music.onSelected = [this] { callBack(p_.onMusicSelected); };
    musicLane_->setParams(std::move(music));
    syncCutOverlay();
}

void EditorTimeline::syncCutOverlay() {
    if (p_.cutMode && !cutOverlay_) {
        cutOverlay_ = new CutOverlay(slot(Slot::cutOverlay));
        cutOverlay_->setGeometry(0, 0, static_cast<int>(viewport_), 46);
        watch(cutOverlay_);
        // A child created after its parent is already visible stays hidden until shown explicitly.
        cutOverlay_->show();
    } else if (!p_.cutMode && cutOverlay_) {
        // Later: the overlay may be the one asking to leave, from inside its key handler.
        cutOverlay_->removeEventFilter(this);
        cutOverlay_->hide();
        cutOverlay_->deleteLater();
        // Cleared at once although the deletion is deferred, so returning to cut mode straight
        // away builds a new overlay instead of reusing the one about to go.
        cutOverlay_ = nullptr;
        cutCursorX_.reset();
    }
    if (cutOverlay_) {
        CutOverlay::Params o;
        o.axis = timeAxis();
        o.onCursorX = [this](std::optional<double> x) { cutCursorX_ = x; };
        o.onCut = [this](Duration t, bool overrideSnap) { attemptSplit(t, overrideSnap); };
        // This only asks. The overlay goes when the owner answers with params whose cutMode is
        // false.
        o.onExit = [this] { callBack(p_.onCutModeChanged, false); };
        cutOverlay_->setParams(std::move(o));
    }
}

void EditorTimeline::applyScale(const AxisBefore& before) {
    const bool hadAnchor = p_.pendingScaleAnchor.has_value();
    if (hadAnchor && !anchorClearQueued_) {
        // Once the current event has been handled, and only once however often it is applied.
        anchorClearQueued_ = true;
        // Tied to this, so the call is dropped if the timeline is destroyed first. The flag is
        // reset before the callback, letting an anchor set from there queue its own clearing.
        QTimer::singleShot(0, this, [this] {
            anchorClearQueued_ = false;
            callBack(p_.onClearPendingScaleAnchor);
        });
    }
    // Comes after the queueing above, so an anchor is cleared even when there is nothing to
    // scroll.
    if (viewport_ <= 0 || p_.duration < quorvane::millis(1)) {
        return;
    }
    // The time to hold still: the pending anchor, else the playhead, else the start.
    const Duration t = p_.pendingScaleAnchor ? *p_.pendingScaleAnchor
                                             : (p_.position ? p_.position->state() : Duration(0));
    double viewX;
    if (focalX_ && pinchAnchor_ && p_.pendingScaleAnchor == pinchAnchor_) {
        viewX = *focalX_;  // during a pinch the anchor moves with the fingers
    } else {
        // Where that time stood in the view before the change, from the old scale, inset and
        // offset.
        viewX = timeToX(t, before.pps) + before.leftInset - before.offset;
    }
    // Solves the axis equation for the offset that puts the time back at viewX. With a 20 px
    // inset, a time of 2 s, 100 px/s and offset 50, viewX is 200 + 20 - 50 = 170; at 200 px/s the
    // new offset is 20 + 400 - 170 = 250. This needs the pps_ that relayout() has just set.
    jumpTo(scrollLeftInset() + timeToX(t, pps_) - viewX);
}

}  // namespace vantlo
