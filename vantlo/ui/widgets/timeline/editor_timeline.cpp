#include "vantlo/ui/widgets/timeline/editor_timeline.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QGraphicsOpacityEffect>
#include <QInputDevice>
#include <QMouseEvent>
#include <QWheelEvent>

#include "quorvane_engine/editor/cut_decision.h"
#include "quorvane_engine/state/editor_project_controller.h"
#include "toolkit/provider_container.h"
#include "vantlo/state/snap_preference_store.h"
#include "vantlo/ui/ui_clock.h"
#include "vantlo/ui/widgets/timeline/camera_lane.h"
#include "vantlo/ui/widgets/timeline/clip_lane.h"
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
    zoomLane_ = new ZoomLane(this);
    cameraLane_ = new CameraLane(this);
    clipLane_ = new ClipLane(clock, this);
    // Under the cut-marker strip: its overhang must not take the strip's pointer events.
    clipLane_->stackUnder(slot(Slot::cutMarkers));
    slot(Slot::cutOverlay)->raise();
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
    if (p_.position) {
        listenedPosition_ = p_.position;
        positionListener_ = p_.position->addListener([this](const auto&) { onPositionTick(); });
    }
    relayout();
    pushLaneParams();
    onPositionTick();
}

EditorTimeline::~EditorTimeline() {
    // The lane first, while everything its callbacks reach is still alive: hiding it
    // mid-drag later would report the drag's end to a half-destroyed timeline.
    delete clipLane_;
    clipLane_ = nullptr;
    delete zoomLane_;
    zoomLane_ = nullptr;
    delete cameraLane_;
    cameraLane_ = nullptr;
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
    }
    if (p_.isPlaying) {
        playhead_->setHoverProgress(std::nullopt);
    }
    const double oldPps = pps_;
    const bool rescale = p_.timelineScale != old.timelineScale || p_.pendingScaleAnchor.has_value();
    relayout();
    if (rescale) {
        applyScale(oldPps, old.timelineScale);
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
    zoomLane_->setGeometry(0, 116 - over, v, 46 + over);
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
    lane.interactive = true;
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
    cameraLane_->setParams(std::move(camera));
    playhead_->setFlash(p_.playheadFlash);
}

void EditorTimeline::applyScale(double oldPps, double oldScale) {
    // Keep the anchor (or the middle of the view) where it was on screen.
    const double now = ticker_->nowMs();
    (void)now;
    Duration anchor;
    double anchorViewX;
    const double oldOrigin = scrollLeftInset() - offset_;
    if (p_.pendingScaleAnchor) {
        anchor = *p_.pendingScaleAnchor;
        anchorViewX = oldOrigin + timeToX(anchor, oldPps);
    } else {
        anchorViewX = viewport_ / 2;
        anchor = xToTime(anchorViewX - oldOrigin, oldPps);
    }
    (void)oldScale;
    if (oldPps > 0) {
        jumpTo(scrollLeftInset() + timeToX(anchor, pps_) - anchorViewX);
    }
    if (p_.pendingScaleAnchor) {
        callBack(p_.onClearPendingScaleAnchor);
    }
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
    applyAxis();
}

void EditorTimeline::jumpTo(double offset) {
    programmaticScroll_ = true;
    setScrollOffset(offset);
    programmaticScroll_ = false;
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
    clipLane_->advanceAnimations();
    playhead_->advanceAnimations();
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

void EditorTimeline::wheelEvent(QWheelEvent* event) {
    // Trackpad gestures arrive with a phase: their pan belongs to the gesture handling.
    if (event->phase() != Qt::NoScrollPhase) {
        event->ignore();
        return;
    }
    const QPoint d = event->angleDelta();
    const int delta = d.x() != 0 ? d.x() : d.y();
    if (delta == 0 || !(maxScrollOffset() > 0)) {
        event->ignore();
        return;
    }
    flingVelocity_ = 0;
    setScrollOffset(offset_ - delta / 120.0 * 80.0);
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
        return;
    }
    updateCutProximity(pos.y());
    if (!p_.isPlaying && contentWidth_ > 0) {
        const TimeAxis axis = timeAxis();
        const double cx = clampRange(pos.x() - axis.originX, 0, contentWidth_);
        playhead_->setHoverProgress(cx / contentWidth_);
        callBack(p_.onHover, xToTime(cx, pps_));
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

void EditorTimeline::leaveEvent(QEvent* event) {
    updateCutProximity(std::nullopt);
    if (playhead_->hoverProgress()) {
        playhead_->setHoverProgress(std::nullopt);
        callBack(p_.onHoverEnd);
    }
    QWidget::leaveEvent(event);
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
