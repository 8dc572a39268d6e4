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
#include "vantlo/ui/widgets/timeline/keystroke_timeline_lane.h"
#include "vantlo/ui/widgets/timeline/music_lane.h"
#include "vantlo/ui/widgets/timeline/frame_ticker.h"
#include "vantlo/ui/widgets/timeline/playhead_painter.h"
#include "vantlo/ui/widgets/timeline/snap_flash_overlay.h"
#include "vantlo/ui/widgets/timeline/time_ruler.h"
#include "vantlo/ui/widgets/timeline/zoom_lane.h"

namespace vantlo {

namespace {

constexpr double kPadMs = 220;
constexpr double kRevealMs = 260;
constexpr double kPinMs = 700;
constexpr double kFloatMs = 1800;
constexpr double kEdgeZone = 64;
constexpr double kFlingTau = 0.12;  // seconds: a short glide
constexpr double kTapSlop = 8;
constexpr double kNoZoom = 0.002;
constexpr double kWheelNotchScale = 1.25;
constexpr int kWheelGestureRestMs = 200;

double linear(double t) { return std::clamp(t, 0.0, 1.0); }
double easeInCubic(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * t;
}

// Callbacks may replace the parameters that hold them: call a copy.
template <typename F, typename... A>
void callBack(const F& f, A&&... args) {
    const F copy = f;
    if (copy) {
        copy(std::forward<A>(args)...);
    }
}

// An animation controller's run: the remaining part of its full duration.
void runTo(Tween& t, double target, double now, double fullMs) {
    const double from = t.at(now);
    t = Tween{from, target, now, fullMs * std::abs(target - from), linear};
}

bool keystrokeLaneWanted(const EditorTimeline::Params& p) {
    return p.keystrokeOverlay.enabled() && p.keystrokeOverlay.showTimeline();
}

}  // namespace

EditorTimeline::EditorTimeline(Params params, QWidget* parent) : QWidget(parent), p_(std::move(params)) {
    setObjectName(QStringLiteral("editor-timeline"));
    setMouseTracking(true);
    ticker_ = std::make_unique<FrameTicker>(p_.clock, [this] { return tick(); }, this);
    const auto clock = ticker_->clock();
    const double now = ticker_->nowMs();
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
    snapFlash_->raise();
    playhead_->raise();

    if (p_.cutMode) {
        floatStartMs_ = now;
        ticker_->request();
    }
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
    relayout();
    pushLaneParams();
    onPositionTick();
}

EditorTimeline::~EditorTimeline() {
    // The lanes first, while everything their callbacks reach is still alive: hiding one
    // mid-drag later would report the drag's end to a half-destroyed timeline.
    for (QWidget* w : std::initializer_list<QWidget*>{clipLane_, zoomLane_, cameraLane_, cutMarkers_, cutOverlay_,
                                                      keystrokeLane_, musicLane_}) {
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
    const AxisBefore before{pps_, scrollLeftInset(), offset_};
    if (keystrokeLaneWanted(p_) != keystrokeLaneWanted(old)) {
        revealForward_ = keystrokeLaneWanted(p_);
        reveal_ = Tween{reveal_.at(now), revealForward_ ? 1.0 : 0.0, now,
                        kRevealMs * std::abs((revealForward_ ? 1.0 : 0.0) - reveal_.at(now)), linear};
        ticker_->request();
    }
    if (p_.cutMode != old.cutMode) {
        if (p_.cutMode) {
            floatStartMs_ = now;
        } else {
            cutProximity_.reset();
            runTo(pin_, 0, now, kPinMs);
        }
        ticker_->request();
        syncCutOverlay();
    }
    if (p_.isPlaying) {
        if (playhead_->hoverProgress()) {
            ++hoverChanges_;
        }
        playhead_->setHoverProgress(std::nullopt);
    }
    if (p_.isPlaying != old.isPlaying) {
        userScrolled_ = false;
    }
    const bool rescale = p_.timelineScale != old.timelineScale || p_.pendingScaleAnchor.has_value();
    relayout();
    if (rescale) {
        applyScale(before);
    }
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

double EditorTimeline::laneReveal() const {
    const double v = reveal_.at(ticker_->nowMs());
    return std::clamp(revealForward_ ? easeOutCubic(v) : easeInCubic(v), 0.0, 1.0);
}

int EditorTimeline::timelineHeight() const {
    const double r = laneReveal();
    return static_cast<int>(std::lround(162 + (p_.hasCamera ? 52 : 0) + 46 * r + (hasMusic_ ? 42 : 0)));
}

std::optional<int> EditorTimeline::keystrokeTop() const {
    if (laneReveal() > 0.001) {
        return p_.hasCamera ? 214 : 162;
    }
    return std::nullopt;
}

std::optional<int> EditorTimeline::musicTop() const {
    if (hasMusic_) {
        return timelineHeight() - 42;
    }
    return std::nullopt;
}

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

TimeAxis EditorTimeline::timeAxis() const { return TimeAxis{pps_, contentWidth_, scrollLeftInset() - offset_}; }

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

double EditorTimeline::cutLaneOffset() const {
    const double now = ticker_->nowMs();
    const double p = easeOutCubic(pin_.at(now));
    const double f = p_.cutMode ? std::fmod(std::max(now - floatStartMs_, 0.0) / kFloatMs, 1.0) : 0.0;
    return std::sin(2 * std::numbers::pi * f) * 2 * (1 - p) + 3 * p;
}

void EditorTimeline::relayout() {
    viewport_ = std::max(0, width());
    const double usable = std::max(viewport_ - 40, 0.0);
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
    offset_ = clampRange(offset_, 0, maxScrollOffset());
    const TimeAxis axis = timeAxis();
    ruler_->setParams(p_.duration, axis, p_.onSeek);
    clipLane_->setAxis(axis);
    zoomLane_->setAxis(axis);
    cameraLane_->setAxis(axis);
    playhead_->setAxis(axis);
    snapFlash_->setParams(p_.snapFlashTime, [axis](Duration t) { return axis.xOf(t); });
    cutMarkers_->setAxis(axis);
    keystrokeLane_->setAxis(axis);
    musicLane_->setAxis(axis);
    if (cutOverlay_) {
        cutOverlay_->setAxis(axis);
    }
}

void EditorTimeline::pushLaneParams() {
    ClipLane::Params lane;
    lane.clips = p_.clips;
    lane.selectedIndex = p_.selectedSliceIndex;
    lane.axis = timeAxis();
    lane.onSelected = [this](std::optional<int> i) { callBack(p_.onSliceSelected, i); };
    lane.onTrimStart = [this](int i, Duration t) { callBack(p_.onSliceTrimStart, i, t); };
    lane.onTrimEnd = [this](int i, Duration t) { callBack(p_.onSliceTrimEnd, i, t); };
    lane.onTrimDrag = [this](std::optional<TrimDragInfo> info) { setTrimDragging(info); };
    lane.interactive = interactive();
    lane.waveform = p_.waveform;
    lane.hasMicrophoneAudio = p_.hasMicrophoneAudio;
    lane.hasSystemAudio = p_.hasSystemAudio;
    lane.onEdgeScroll = [this](double gx) { followCursorAtViewportEdge(gx); };
    clipLane_->setParams(std::move(lane));

    ZoomLane::Params zoom;
    zoom.duration = p_.duration;
    zoom.axis = timeAxis();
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
        cutOverlay_->show();
    } else if (!p_.cutMode && cutOverlay_) {
        // Later: the overlay may be the one asking to leave, from inside its key handler.
        cutOverlay_->removeEventFilter(this);
        cutOverlay_->hide();
        cutOverlay_->deleteLater();
        cutOverlay_ = nullptr;
        cutCursorX_.reset();
    }
    if (cutOverlay_) {
        CutOverlay::Params o;
        o.axis = timeAxis();
        o.onCursorX = [this](std::optional<double> x) { cutCursorX_ = x; };
        o.onCut = [this](Duration t, bool overrideSnap) { attemptSplit(t, overrideSnap); };
        o.onExit = [this] { callBack(p_.onCutModeChanged, false); };
        cutOverlay_->setParams(std::move(o));
    }
}

void EditorTimeline::applyScale(const AxisBefore& before) {
    const bool hadAnchor = p_.pendingScaleAnchor.has_value();
    if (hadAnchor && !anchorClearQueued_) {
        // Once the current event has been handled, and only once however often it is applied.
        anchorClearQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            anchorClearQueued_ = false;
            callBack(p_.onClearPendingScaleAnchor);
        });
    }
    if (viewport_ <= 0 || p_.duration < quorvane::millis(1)) {
        return;
    }
    const Duration t = p_.pendingScaleAnchor ? *p_.pendingScaleAnchor
                                             : (p_.position ? p_.position->state() : Duration(0));
    double viewX;
    if (focalX_ && pinchAnchor_ && p_.pendingScaleAnchor == pinchAnchor_) {
        viewX = *focalX_;  // during a pinch the anchor moves with the fingers
    } else {
        viewX = timeToX(t, before.pps) + before.leftInset - before.offset;
    }
    jumpTo(scrollLeftInset() + timeToX(t, pps_) - viewX);
}

void EditorTimeline::onPositionTick() {
    if (!p_.position) {
        return;
    }
    const auto pos = p_.position->state();
    const double progress = p_.duration > Duration(0)
                                ? static_cast<double>(pos.count()) / static_cast<double>(p_.duration.count())
                                : 0.0;
    playhead_->setProgress(progress);
    if (!followQueued_ && p_.isPlaying) {
        followQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            followQueued_ = false;
            maybeAutoFollow();
        });
    }
}

void EditorTimeline::maybeAutoFollow() {
    if (!p_.isPlaying || p_.timelineScale == 1 || userScrolled_ || !p_.position || viewport_ <= 0 ||
        p_.duration < quorvane::millis(1)) {
        return;
    }
    const double x = timeToX(p_.position->state(), pps_) + scrollLeftInset();
    const double onScreen = x - offset_;
    if (onScreen > 0.8 * viewport_ || onScreen < 0) {
        jumpTo(clampRange(x - 0.2 * viewport_, 0, maxScrollOffset()));
    }
}

void EditorTimeline::setScrollOffset(double offset) {
    if (!std::isfinite(offset)) {
        return;
    }
    const double clamped = clampRange(offset, 0, maxScrollOffset());
    if (clamped == offset_) {
        return;
    }
    offset_ = clamped;
    if (!programmaticScroll_ && p_.isPlaying && p_.timelineScale > 1) {
        userScrolled_ = true;  // the user took the view: stop following until play or pause
    }
    applyAxis();
}

void EditorTimeline::jumpTo(double offset) {
    struct Flag {
        bool& f;
        explicit Flag(bool& flag) : f(flag) { f = true; }
        ~Flag() { f = false; }
    } flag(programmaticScroll_);
    setScrollOffset(offset);
}

void EditorTimeline::followCursorAtViewportEdge(double globalX) {
    if (!(maxScrollOffset() > 0) || !std::isfinite(globalX)) {
        return;
    }
    const double left = mapToGlobal(QPoint(0, 0)).x();
    double delta;
    if (globalX < left + kEdgeZone) {
        delta = globalX - (left + kEdgeZone);
    } else if (globalX > left + viewport_ - kEdgeZone) {
        delta = globalX - (left + viewport_ - kEdgeZone);
    } else {
        return;
    }
    const double target = clampRange(offset_ + delta, 0, maxScrollOffset());
    if (std::abs(target - offset_) > 0.5) {
        jumpTo(target);
    }
}

void EditorTimeline::setTrimDragging(std::optional<TrimDragInfo> info) {
    const double now = ticker_->nowMs();
    const int n = static_cast<int>(p_.clips.size());
    if (info) {
        activeTrim_ = info;
        const bool leftCase = info->index == 0 && info->side == TrimSide::left;
        const bool rightCase = info->index == n - 1 && info->side == TrimSide::right;
        dragStartOffset_ = offset_;
        dragEndOffset_.reset();
        if (leftCase) {
            padSide_ = TrimSide::left;
            runTo(padLeft_, 1, now, kPadMs);
        } else {
            runTo(padLeft_, 0, now, kPadMs);
        }
        if (rightCase) {
            callBack(p_.onBeginFinalEndTrim);
            padSide_ = TrimSide::right;
            ghostAtStart_ = ghostPxForLastSlice();
            rightEdgeAtStart_ = computeBodyRightContentX();
            runTo(padRight_, 1, now, kPadMs);
        } else {
            runTo(padRight_, 0, now, kPadMs);
        }
        if (!leftCase && !rightCase) {
            padSide_.reset();
        }
        playhead_->setHidden(true);
    } else {
        const std::optional<TrimDragInfo> previous = activeTrim_;
        activeTrim_.reset();
        if (previous && previous->index == n - 1 && previous->side == TrimSide::right) {
            callBack(p_.onFinishFinalEndTrim);
        }
        dragEndOffset_ = offset_;
        runTo(padLeft_, 0, now, kPadMs);
        runTo(padRight_, 0, now, kPadMs);
        playhead_->setHidden(false);
    }
    // The strip and the region lanes follow the drag (dimming, no gliding).
    pushLaneParams();
    ticker_->request();
}

void EditorTimeline::onEdgePadTick() {
    if (padSide_ != TrimSide::right || !dragStartOffset_ || viewport_ <= 0) {
        return;
    }
    const double now = ticker_->nowMs();
    const double value = padRight_.at(now);
    const bool opening = padRight_.to >= 1;
    const double start = *dragStartOffset_;
    const double end = (opening || !dragEndOffset_) ? start + ghostAtStart_ + 20 : *dragEndOffset_;
    const double target = clampRange(start + (end - start) * value, 0, maxScrollOffset());
    if (std::abs(offset_ - target) > 0.5) {
        jumpTo(target);
    }
}

void EditorTimeline::adjustScrollDuringRightDrag() {
    if (padRight_.at(ticker_->nowMs()) < 1 || !dragStartOffset_ || !rightEdgeAtStart_ || viewport_ <= 0) {
        return;
    }
    const double target = clampRange(*dragStartOffset_ + 20 + ghostPxForLastSlice() +
                                         (computeBodyRightContentX() - *rightEdgeAtStart_),
                                     0, maxScrollOffset());
    if (std::abs(offset_ - target) > 0.5) {
        jumpTo(target);
    }
}

bool EditorTimeline::attemptSplit(Duration t, bool overrideSnap) {
    if (!p_.container) {
        return false;
    }
    bool snapping = true;  // on until a preference says otherwise
    try {
        snapping = p_.container->read(snapPreferenceProvider)->state();
    } catch (const toolkit::ProviderNotOverriddenException&) {
    }
    const auto controller = p_.container->read(quorvane::editorProjectControllerProvider);
    std::vector<Duration> edges;
    for (const auto& z : controller->state().timeline().activeZoomRegions()) {
        edges.push_back(z.startTime());
        edges.push_back(z.startTime() + z.duration());
    }
    const quorvane::SourceOrderedClipList clips = p_.clips;
    const auto decision = quorvane::decideCut(p_.clickTimes, clips, overrideSnap, t, snapping, edges);
    bool split = controller->splitAtPlayhead(decision.cutAt, clips);
    if (split && decision.snappedTo) {
        callBack(p_.onSnapFlash, *decision.snappedTo);
    }
    if (!split) {
        if (!decision.snappedTo) {
            return false;
        }
        if (!controller->splitAtPlayhead(t, clips)) {
            return false;
        }
    }
    callBack(p_.onSliceSelected, std::optional<int>());
    return true;
}

void EditorTimeline::advanceAnimations() {
    ticker_->tick();
    if (pinchTicker_ && pinchTicker_->active()) {
        pinchTicker_->tick();
    }
    clipLane_->advanceAnimations();
    playhead_->advanceAnimations();
    zoomLane_->advanceAnimations();
    cameraLane_->advanceAnimations();
    cutMarkers_->advanceAnimations();
    keystrokeLane_->advanceAnimations();
    musicLane_->advanceAnimations();
}

bool EditorTimeline::tick() {
    const double now = ticker_->nowMs();
    const bool padsRunning = padLeft_.running(now) || padRight_.running(now);
    const bool revealRunning = reveal_.running(now);
    const bool floatRunning = p_.cutMode || pin_.running(now);
    relayout();
    if (padSide_ == TrimSide::right) {
        onEdgePadTick();
    }
    // A pad that finished closing forgets its drag.
    if (padSide_ == TrimSide::left && !padLeft_.running(now) && padLeft_.at(now) <= 0 && !activeTrim_) {
        padSide_.reset();
        dragStartOffset_.reset();
        dragEndOffset_.reset();
    }
    if (padSide_ == TrimSide::right && !padRight_.running(now) && padRight_.at(now) <= 0 && !activeTrim_) {
        padSide_.reset();
        dragStartOffset_.reset();
        dragEndOffset_.reset();
        rightEdgeAtStart_.reset();
    }
    if (padSide_ == TrimSide::right) {
        adjustScrollDuringRightDrag();
    }
    bool flinging = false;
    if (flingVelocity_ != 0) {
        const double dt = std::max(now - flingLastMs_, 0.0) / 1000.0;
        flingLastMs_ = now;
        const double before = offset_;
        setScrollOffset(offset_ + flingVelocity_ * dt);
        flingVelocity_ *= std::exp(-dt / kFlingTau);
        if (std::abs(flingVelocity_) < 30 || (dt > 0 && offset_ == before)) {
            flingVelocity_ = 0;
        }
        flinging = flingVelocity_ != 0;
    }
    return padsRunning || revealRunning || floatRunning || flinging;
}

void EditorTimeline::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void EditorTimeline::watch(QWidget* w) {
    w->setMouseTracking(true);
    w->installEventFilter(this);
}

bool EditorTimeline::eventFilter(QObject* watched, QEvent* event) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || w == this) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(event);
        seenByLane_ = SeenEvent{event->type(), m->globalPosition(), m->buttons(), m->button()};
        observePointer(event, w->mapTo(this, m->position()), m->globalPosition());
        break;
    }
    case QEvent::NativeGesture: {
        auto* g = static_cast<QNativeGestureEvent*>(event);
        handleNativeGesture(g, w->mapTo(this, g->position()));
        return true;  // the lanes have no gestures of their own
    }
    default:
        break;
    }
    return false;  // never consumed: the lane does what it does as well
}

bool EditorTimeline::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(event);
        // A lane passes on what it does not take; the view saw it already at the lane.
        const bool passedOn = seenByLane_ && seenByLane_->type == event->type() &&
                              seenByLane_->global == m->globalPosition() && seenByLane_->buttons == m->buttons() &&
                              seenByLane_->button == m->button();
        seenByLane_.reset();
        if (!passedOn) {
            observePointer(event, m->position(), m->globalPosition());
        }
        break;
    }
    case QEvent::NativeGesture: {
        auto* g = static_cast<QNativeGestureEvent*>(event);
        handleNativeGesture(g, g->position());
        return true;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

void EditorTimeline::observePointer(QEvent* event, QPointF viewPos, QPointF globalPos) {
    auto* m = static_cast<QMouseEvent*>(event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        tapSeekPress(m, viewPos);
        break;
    case QEvent::MouseMove:
        if (tap_ && !tap_->moved && QLineF(tap_->pressPos, viewPos).length() > kTapSlop) {
            tap_->moved = true;
        }
        if (m->buttons() == Qt::NoButton) {
            updateHover(viewPos, globalPos);
        }
        break;
    case QEvent::MouseButtonRelease:
        tapSeekRelease(m);
        break;
    default:
        break;
    }
}

void EditorTimeline::tapSeekPress(const QMouseEvent* e, QPointF viewPos) {
    // What lies under the press on the zoom lane decides how a tap there seeks: a pill
    // body keeps the selection, a pill's handle or delete button does not seek.
    bool pillPressed = false;
    bool pillControlPressed = false;
    const QPointF onZoom = zoomLane_->mapFrom(this, viewPos);
    if (!zoomLane_->isHidden() && zoomLane_->rect().contains(onZoom.toPoint())) {
        const RegionLane::Hit hit = zoomLane_->pressTarget(onZoom);
        pillPressed = hit.part != RegionLane::Part::none;
        pillControlPressed = pillPressed && hit.part != RegionLane::Part::body;
    }
    if (tap_) {
        // A second button during a tap is a second pointer: the tap is off.
        tap_->cancelled = true;
        return;
    }
    if (e->button() != Qt::LeftButton || (e->buttons() & ~Qt::MouseButtons(Qt::LeftButton))) {
        return;
    }
    tap_ = TapSeek{e->button(), viewPos, offset_, pillPressed, false, pillControlPressed};
}

void EditorTimeline::tapSeekRelease(const QMouseEvent* e) {
    if (!tap_ || e->button() != tap_->button) {
        return;
    }
    const TapSeek tap = *tap_;
    tap_.reset();
    const double y = tap.pressPos.y();
    const auto keysTop = keystrokeTop();
    const auto musicRow = musicTop();
    const bool seeks = !tap.cancelled && !tap.moved && !pinching_ && !pinchEnding_ && !trackpadPanning_ &&
                       !activeTrim_ && y >= 20 && (!keysTop || y < *keysTop) && (!musicRow || y < *musicRow);
    if (seeks) {
        seekFromViewportX(tap.keepSelection, tap.offsetAtPress, tap.pressPos.x());
    }
}

void EditorTimeline::seekFromViewportX(bool keepSelection, double offsetAtPress, double pressX) {
    if (viewport_ <= 0 || p_.duration < quorvane::millis(1)) {
        return;
    }
    const double x = clampRange(pressX + offsetAtPress - scrollLeftInset(), 0, contentWidth_);
    const Duration t = xToTime(x, pps_);
    callBack(keepSelection ? p_.onSeekKeepSelection : p_.onSeek, t);
}

void EditorTimeline::updateHover(QPointF viewPos, QPointF globalPos) {
    updateCutProximity(viewPos.y());
    if (p_.isPlaying || viewport_ <= 0) {
        return;
    }
    const double progress =
        contentWidth_ > 0 ? std::clamp((viewPos.x() + offset_ - scrollLeftInset()) / contentWidth_, 0.0, 1.0) : 0.0;
    if (playhead_->hoverProgress() != progress) {
        ++hoverChanges_;
        playhead_->setHoverProgress(progress);
    }
    if (lastHoverGlobal_ != globalPos) {
        lastHoverGlobal_ = globalPos;
        const auto us = durationFromMicros(static_cast<double>(p_.duration.count()) * progress);
        callBack(p_.onHover, us.value_or(Duration(0)));
    }
}

void EditorTimeline::clearHover() {
    if (playhead_->hoverProgress()) {
        ++hoverChanges_;
        playhead_->setHoverProgress(std::nullopt);
        callBack(p_.onHoverEnd);
    }
    lastHoverGlobal_.reset();
    updateCutProximity(std::nullopt);
}

void EditorTimeline::leaveEvent(QEvent* event) {
    clearHover();
    QWidget::leaveEvent(event);
}

Duration EditorTimeline::anchorAtViewX(double x) const {
    if (viewport_ <= 0) {
        return p_.position ? p_.position->state() : Duration(0);
    }
    return xToTime(clampRange(x + offset_ - scrollLeftInset(), 0, contentWidth_), pps_);
}

void EditorTimeline::scaleGestureStart(double focalX) {
    flingVelocity_ = 0;
    trackpadPanning_ = false;
    panVelocity_ = 0;
    lastPanTimestampMs_.reset();
    const double s = p_.timelineScale;
    pinchStartScale_ = s;
    currentScale_ = s;
    targetScale_ = s;
    const bool wasInteractive = interactive();
    pinching_ = false;
    pinchEnding_ = false;
    focalX_ = focalX;
    pinchAnchor_ = anchorAtViewX(focalX);
    gestureOpen_ = true;
    if (!wasInteractive) {
        pushLaneParams();
    }
}

void EditorTimeline::scaleGestureUpdate(const ScaleGestureUpdate& u) {
    if (u.pointers < 2 || !gestureOpen_) {
        return;
    }
    if (!std::isfinite(u.scale) || std::abs(u.scale - 1) <= kNoZoom) {
        // No zoom in it: a two-finger pan, unless a pinch already runs.
        if (pinching_ || u.focalDx == 0 || !std::isfinite(u.focalDx)) {
            return;
        }
        trackpadPanning_ = true;
        recordTrackpadPanVelocity(u.timestampMs, u.focalDx);
        applyTrackpadPan(u.focalDx);
        return;
    }
    trackpadPanning_ = false;
    targetScale_ = std::clamp(pinchStartScale_.value_or(p_.timelineScale) * u.scale, 1.0, 8.0);
    focalX_ = u.focalX;
    if (!pinching_) {
        pinching_ = true;
        if (viewport_ > 0) {
            pinchAnchor_ = anchorAtViewX(u.focalX);
        }
        lastTickElapsedMs_ = 0;
        if (!pinchTicker_) {
            pinchTicker_ = std::make_unique<FrameTicker>(ticker_->clock(), [this] { return onPinchTick(); }, this);
        }
        pinchTicker_->stop();
        pinchTickerStartMs_ = pinchTicker_->nowMs();
        pinchTicker_->request();
        pushLaneParams();  // the lanes hold still while the axis zooms
    }
}

void EditorTimeline::scaleGestureEnd(double velocityX) {
    gestureOpen_ = false;
    if (pinching_ && pinchTicker_ && pinchTicker_->active()) {
        pinchEnding_ = true;  // the ticks finish the approach
        return;
    }
    if (trackpadPanning_) {
        startPanMomentum(-velocityX);
    }
    finishPinch();
}

bool EditorTimeline::onPinchTick() {
    const double e = pinchTicker_->nowMs() - pinchTickerStartMs_;
    if (e <= lastTickElapsedMs_) {
        return true;  // no time has passed: nothing to smooth
    }
    const double dt = std::clamp(e - lastTickElapsedMs_, 1.0, 100.0);
    lastTickElapsedMs_ = e;
    ++pinchTicks_;
    const double target = targetScale_.value_or(currentScale_);
    const double k = 1 - std::exp(-dt / 55);
    const double next = std::clamp(currentScale_ + (target - currentScale_) * k, 1.0, 8.0);
    const double step = std::abs(next - currentScale_);
    currentScale_ = next;
    const bool settled = step < 0.0005 && std::abs(target - next) < 0.0005;
    if (pinchEnding_ && settled) {
        finishPinch();
        return false;
    }
    if (pinchEnding_ || !settled) {
        ++scaleRequests_;
        const Duration anchor = pinchAnchor_ ? *pinchAnchor_ : (p_.position ? p_.position->state() : Duration(0));
        callBack(p_.onTimelineScaleChanged, next, anchor);
    }
    return true;
}

void EditorTimeline::finishPinch() {
    const bool wasInteractive = interactive();
    if (pinchTicker_) {
        pinchTicker_->stop();
    }
    pinchEnding_ = false;
    pinchStartScale_.reset();
    pinchAnchor_.reset();
    focalX_.reset();
    pinching_ = false;
    trackpadPanning_ = false;
    panVelocity_ = 0;
    lastPanTimestampMs_.reset();
    targetScale_.reset();
    if (!wasInteractive) {
        pushLaneParams();
    }
}

void EditorTimeline::recordTrackpadPanVelocity(double timestampMs, double dx) {
    if (lastPanTimestampMs_) {
        const double dt = (timestampMs - *lastPanTimestampMs_) / 1000.0;
        if (dt > 0) {
            const double instant = -dx / dt;
            panVelocity_ = panVelocity_ == 0 ? instant : panVelocity_ + (instant - panVelocity_) * 0.45;
        }
    }
    lastPanTimestampMs_ = timestampMs;
}

void EditorTimeline::applyTrackpadPan(double dx) {
    // A user scroll, not a programmatic one: it stops auto-follow.
    setScrollOffset(offset_ - dx);
}

void EditorTimeline::startPanMomentum(double gestureVelocity) {
    const double v = std::abs(panVelocity_) > std::abs(gestureVelocity) ? panVelocity_ : gestureVelocity;
    if (!std::isfinite(v) || std::abs(v) < 30 || !(maxScrollOffset() > 0)) {
        return;
    }
    flingVelocity_ = std::clamp(v, -8000.0, 8000.0);
    flingLastMs_ = ticker_->nowMs();
    ticker_->request();
}

void EditorTimeline::handleNativeGesture(QNativeGestureEvent* e, QPointF viewPos) {
    // X11 touchpads report a pinch as begin, scale steps (the change since the previous
    // step), pans of the fingers' centre, and end.
    switch (e->gestureType()) {
    case Qt::BeginNativeGesture:
        if (wheelGesture_) {
            wheelEnd_->cancel();
            wheelGesture_ = false;
        }
        nativeScale_ = 1;
        scaleGestureStart(viewPos.x());
        break;
    case Qt::ZoomNativeGesture:
        if (!gestureOpen_) {
            nativeScale_ = 1;
            scaleGestureStart(viewPos.x());
        }
        if (std::isfinite(e->value())) {
            nativeScale_ = std::max(nativeScale_ + e->value(), 0.01);
        }
        scaleGestureUpdate({e->fingerCount() == 0 ? 2 : e->fingerCount(), nativeScale_, viewPos.x(), 0,
                            static_cast<double>(e->timestamp())});
        break;
    case Qt::PanNativeGesture:
        if (gestureOpen_) {
            scaleGestureUpdate({e->fingerCount() == 0 ? 2 : e->fingerCount(), nativeScale_, viewPos.x(),
                                e->delta().x(), static_cast<double>(e->timestamp())});
        }
        break;
    case Qt::EndNativeGesture:
        if (gestureOpen_) {
            scaleGestureEnd(0);
        }
        break;
    default:
        break;
    }
    e->accept();
}

void EditorTimeline::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        // Ctrl+wheel zooms about the pointer: one gesture until the wheel rests.
        const QPoint a = event->angleDelta();
        const QPoint px = event->pixelDelta();
        const double notches = a.y() != 0 ? a.y() / 120.0 : (px.y() != 0 ? px.y() / 120.0 : 0.0);
        if (notches == 0 || (gestureOpen_ && !wheelGesture_)) {
            event->accept();
            return;
        }
        if (!wheelGesture_) {
            wheelGesture_ = true;
            wheelScale_ = 1;
            scaleGestureStart(event->position().x());
        }
        wheelScale_ = std::clamp(wheelScale_ * std::pow(kWheelNotchScale, notches), 1.0 / 64, 64.0);
        scaleGestureUpdate({2, wheelScale_, event->position().x(), 0, static_cast<double>(event->timestamp())});
        wheelEnd_->start(std::chrono::milliseconds(kWheelGestureRestMs), [this] {
            wheelGesture_ = false;
            scaleGestureEnd(0);
        });
        event->accept();
        return;
    }
    const Qt::ScrollPhase phase = event->phase();
    const QPoint px = event->pixelDelta();
    const QPoint a = event->angleDelta();
    double dx;
    if (!px.isNull()) {
        // A touchpad: only its horizontal motion (or vertical with Shift) pans the axis.
        dx = px.x() != 0 ? px.x() : ((event->modifiers() & Qt::ShiftModifier) ? px.y() : 0);
    } else if (phase != Qt::NoScrollPhase) {
        dx = a.x() / 120.0 * 80.0;
    } else {
        // A plain wheel: horizontal, else its vertical notches (Shift or not: the view does
        // not scroll vertically).
        const int delta = a.x() != 0 ? a.x() : a.y();
        dx = delta / 120.0 * 80.0;
    }
    if (phase == Qt::ScrollBegin) {
        flingVelocity_ = 0;
        panVelocity_ = 0;
        lastPanTimestampMs_.reset();
        trackpadPanning_ = true;
    }
    if (phase == Qt::ScrollEnd) {
        trackpadPanning_ = false;
        startPanMomentum(0);
        panVelocity_ = 0;
        lastPanTimestampMs_.reset();
        event->accept();
        return;
    }
    if (dx == 0 || !(maxScrollOffset() > 0)) {
        event->ignore();
        return;
    }
    if (phase == Qt::NoScrollPhase || phase == Qt::ScrollMomentum) {
        flingVelocity_ = 0;
    } else {
        recordTrackpadPanVelocity(static_cast<double>(event->timestamp()), dx);
    }
    applyTrackpadPan(dx);
    event->accept();
}

void EditorTimeline::mousePressEvent(QMouseEvent* event) {
    // Only a real mouse drags the view; touch and trackpad drags do not scroll it.
    const bool realMouse = event->source() == Qt::MouseEventNotSynthesized &&
                           (!event->device() || event->device()->type() == QInputDevice::DeviceType::Mouse);
    if (event->button() != Qt::LeftButton || !realMouse) {
        event->ignore();
        return;
    }
    panning_ = true;
    flingVelocity_ = 0;
    panStartX_ = panLastX_ = event->position().x();
    panStartOffset_ = offset_;
    panLastMs_ = ticker_->nowMs();
    event->accept();
}

void EditorTimeline::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    if (panning_ && (event->buttons() & Qt::LeftButton)) {
        const double now = ticker_->nowMs();
        const double dt = (now - panLastMs_) / 1000.0;
        if (dt > 0) {
            const double v = -(pos.x() - panLastX_) / dt;
            flingVelocity_ = 0.7 * v + 0.3 * flingVelocity_;
        }
        panLastX_ = pos.x();
        panLastMs_ = now;
        setScrollOffset(panStartOffset_ - (pos.x() - panStartX_));
    }
}

void EditorTimeline::mouseReleaseEvent(QMouseEvent* event) {
    if (!panning_) {
        event->ignore();
        return;
    }
    panning_ = false;
    const double idle = ticker_->nowMs() - panLastMs_;
    if (idle > 60 || std::abs(flingVelocity_) < 100) {
        flingVelocity_ = 0;  // the pointer came to rest before letting go
        return;
    }
    flingVelocity_ = std::clamp(flingVelocity_, -6000.0, 6000.0);
    flingLastMs_ = ticker_->nowMs();
    ticker_->request();
}

void EditorTimeline::updateCutProximity(std::optional<double> y) {
    std::optional<double> proximity;
    if (p_.cutMode && y && *y >= 24 && *y <= 150) {
        proximity = std::clamp(*y - 64, 0.0, 46.0);
    }
    const bool wasSet = cutProximity_.has_value();
    cutProximity_ = proximity;
    if (wasSet != proximity.has_value()) {
        runTo(pin_, p_.cutMode && proximity ? 1.0 : 0.0, ticker_->nowMs(), kPinMs);
        ticker_->request();
    }
}

}  // namespace vantlo
