#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QWidget>

class QNativeGestureEvent;
class QMouseEvent;

#include "quorvane_engine/models/camera_region.h"
#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/keystroke_group.h"
#include "quorvane_engine/models/keystroke_overlay_settings.h"
#include "quorvane_engine/models/keystroke_recording.h"
#include "quorvane_engine/models/zoom_region.h"
#include "toolkit/state_notifier.h"
#include "vantlo/ui/easing.h"
#include "vantlo/ui/widgets/timeline/slice_bar.h"
#include "vantlo/ui/widgets/timeline/time_axis.h"
#include "vantlo/ui/widgets/timeline/timeline_waveform.h"

namespace toolkit {
class ProviderContainer;
}
namespace quorvane {
class EditorProjectController;
class OneShotTimer;
}

namespace vantlo {

class CameraLane;
class ClipLane;
class CutMarkerStrip;
class CutOverlay;
class KeystrokeTimelineLane;
class MusicLane;
class FrameTicker;
class PlayheadPainter;
class SnapFlashOverlay;
class TimeRuler;
class TipAnchor;
class UiClock;
class ZoomLane;

// The editor's timeline: ruler, cut-marker strip, clip lane and the zoom, camera, keystroke
// and music lanes over one scrollable time axis of scale 1 to 8, with the playhead and the
// snap flash over them. It edits nothing itself: every change leaves through a callback,
// except the cut tool's split (attemptSplit).
class EditorTimeline : public QWidget {
public:
    using Position = toolkit::StateNotifier<Duration>;

    // Times in microseconds; edited time on the axis, source time for regions and clicks.
    struct Params {
        Duration duration{0};
        // The playhead; must outlive the timeline (or be replaced first).
        Position* position = nullptr;
        std::function<void(Duration)> onSeek;
        std::function<void(Duration)> onSeekKeepSelection;
        std::vector<quorvane::ZoomRegion> zoomRegions;
        std::optional<int> selectedZoomIndex;
        std::function<void(int, const quorvane::ZoomRegion&)> onZoomChanged;
        std::function<void(std::optional<int>)> onZoomSelected;
        std::function<void(int)> onZoomDelete;
        std::function<void(Duration, Duration)> onAddZoomAt;
        quorvane::SourceOrderedClipList clips;
        std::optional<int> selectedSliceIndex;
        std::function<void(std::optional<int>)> onSliceSelected;
        std::function<void(int, Duration)> onSliceTrimStart;
        std::function<void(int, Duration)> onSliceTrimEnd;
        std::function<void()> onBeginFinalEndTrim;
        std::function<void()> onFinishFinalEndTrim;
        std::function<void(int)> onClearSeamTrims;
        std::function<void(int)> onMergeSeam;
        std::function<void()> onRestoreHead;
        std::function<void()> onRestoreTail;
        bool cutMode = false;
        std::function<void(bool)> onCutModeChanged;
        bool playheadFlash = false;
        bool isPlaying = false;
        std::function<void(Duration)> onHover;
        std::function<void()> onHoverEnd;
        double timelineScale = 1;
        std::optional<Duration> pendingScaleAnchor;
        std::function<void()> onClearPendingScaleAnchor;
        std::function<void(double, Duration)> onTimelineScaleChanged;
        std::vector<Duration> clickTimes;
        std::function<void(Duration)> onSnapFlash;
        std::optional<Duration> snapFlashTime;
        quorvane::KeystrokeRecording keystrokes;
        quorvane::KeystrokeOverlaySettings keystrokeOverlay;
        std::function<void(const quorvane::KeystrokeGroup&)> onToggleKeystrokeGroup;
        std::vector<quorvane::CameraRegion> cameraRegions;
        std::optional<int> selectedCameraIndex;
        std::function<void(int, const quorvane::CameraRegion&)> onCameraChanged;
        std::function<void(std::optional<int>)> onCameraSelected;
        std::function<void(int)> onCameraDelete;
        std::function<void(Duration, Duration)> onAddCameraAt;
        bool hasCamera = false;
        std::optional<TimelineWaveform> waveform;
        bool hasMicrophoneAudio = false;
        bool hasSystemAudio = false;
        std::function<void()> onMusicSelected;
        bool musicSelected = false;

        // Read at each split (snapping preference, project, controller) and for the music
        // track; without it the timeline cannot split.
        toolkit::ProviderContainer* container = nullptr;
        // Animation time; the system clock when none.
        std::shared_ptr<UiClock> clock;
    };

    // The boxes other lanes fill, at the heights the layout gives them.
    enum class Slot { cutMarkers, cutOverlay, zoomLane, cameraLane, keystrokeLane, musicLane };

    explicit EditorTimeline(Params params, QWidget* parent = nullptr);
    ~EditorTimeline() override;

    void setParams(Params params);
    const Params& params() const { return p_; }

    // Splits at edited time t with snapping (Alt held: overrideSnap); see the cut tool.
    // True when a split happened.
    bool attemptSplit(Duration t, bool overrideSnap);

    // The axis of the last layout.
    double viewportWidth() const { return viewport_; }
    double contentWidth() const { return contentWidth_; }
    double timeAxisPps() const { return pps_; }
    double leftPadPx() const;
    double rightPadPx() const;
    double scrollLeftInset() const { return leftPadPx() + 20; }
    double scrollRightInset() const { return rightPadPx() + 20; }
    double scrollableWidth() const { return contentWidth_ + scrollLeftInset() + scrollRightInset(); }
    double maxScrollOffset() const { return std::max(0.0, scrollableWidth() - viewport_); }
    double scrollOffset() const { return offset_; }
    void setScrollOffset(double offset);
    double ghostPxForFirstSlice() const;
    double ghostPxForLastSlice() const;
    // Where content x = 0 lies in the timeline's coordinates.
    TimeAxis timeAxis() const;
    int timelineHeight() const;
    std::optional<int> keystrokeTop() const;
    std::optional<int> musicTop() const;
    bool trimDragging() const { return activeTrim_.has_value(); }
    std::optional<TrimDragInfo> activeTrim() const { return activeTrim_; }
    double cutLaneOffset() const;

    ClipLane* clipLane() const { return clipLane_; }
    // Over their slots, reaching RegionLane::overhang px above the lane's row.
    ZoomLane* zoomLane() const { return zoomLane_; }
    // The zoom lane's one-time tip, wrapping the lane (none without a container).
    TipAnchor* zoomTip() const { return zoomTip_; }
    CameraLane* cameraLane() const { return cameraLane_; }
    TimeRuler* ruler() const { return ruler_; }
    PlayheadPainter* playhead() const { return playhead_; }
    SnapFlashOverlay* snapFlash() const { return snapFlash_; }
    QWidget* slot(Slot s) const { return slots_[static_cast<std::size_t>(s)]; }

    CutMarkerStrip* cutMarkers() const { return cutMarkers_; }
    // Only while the cut tool is on.
    CutOverlay* cutOverlay() const { return cutOverlay_; }
    KeystrokeTimelineLane* keystrokeLane() const { return keystrokeLane_; }
    MusicLane* musicLane() const { return musicLane_; }

    // The edge auto-scroll of a trim drag, with the pointer's global x.
    void followCursorAtViewportEdge(double globalX);
    // One animation frame (tests step a fake clock and call it).
    void advanceAnimations();

    // One scale gesture, whatever its source (a touchpad pinch, Ctrl+wheel): a start at a
    // focal x in the view, updates with the scale since the start and the focal point's
    // horizontal move, and an end. A pinch is smoothed by a ticker that sends at most
    // one scale request per frame; an update without zoom pans.
    struct ScaleGestureUpdate {
        int pointers = 2;
        double scale = 1;
        double focalX = 0;
        double focalDx = 0;
        double timestampMs = 0;
    };
    void scaleGestureStart(double focalX);
    void scaleGestureUpdate(const ScaleGestureUpdate& u);
    // velocityX: the focal point's speed at the end, px/s.
    void scaleGestureEnd(double velocityX = 0);
    bool pinching() const { return pinching_; }
    bool pinchEnding() const { return pinchEnding_; }
    bool trackpadPanning() const { return trackpadPanning_; }
    bool interactive() const { return !pinching_ && !pinchEnding_; }
    double panVelocity() const { return panVelocity_; }
    double flingVelocity() const { return flingVelocity_; }
    std::optional<Duration> pinchAnchor() const { return pinchAnchor_; }
    // Scale requests sent, and pinch frames ticked, since creation.
    int scaleRequests() const { return scaleRequests_; }
    int pinchTicks() const { return pinchTicks_; }
    // How often the hover marker moved, since creation.
    int hoverChanges() const { return hoverChanges_; }
    bool userScrolledDuringPlayback() const { return userScrolled_; }
    std::optional<double> cutCursorX() const { return cutCursorX_; }
    std::optional<double> cutProximity() const { return cutProximity_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void relayout();
    void applyAxis();
    void pushLaneParams();
    void setTrimDragging(std::optional<TrimDragInfo> info);
    double computeBodyRightContentX() const;
    void jumpTo(double offset);
    void adjustScrollDuringRightDrag();
    void onEdgePadTick();
    void onPositionTick();
    // The axis before a change of scale: what it takes to keep a time in place.
    struct AxisBefore {
        double pps = 0;
        double leftInset = 0;
        double offset = 0;
    };
    void applyScale(const AxisBefore& before);
    void readMusic();
    bool tick();
    double laneReveal() const;
    void updateCutProximity(std::optional<double> y);
    void watch(QWidget* w);
    // Pointer input seen over the whole view, before any lane handles it.
    void observePointer(QEvent* event, QPointF viewPos, QPointF globalPos);
    void tapSeekPress(const QMouseEvent* e, QPointF viewPos);
    void tapSeekRelease(const QMouseEvent* e);
    void seekFromViewportX(bool keepSelection, double offsetAtPress, double pressX);
    void updateHover(QPointF viewPos, QPointF globalPos);
    void clearHover();
    void maybeAutoFollow();
    void handleNativeGesture(QNativeGestureEvent* e, QPointF viewPos);
    void recordTrackpadPanVelocity(double timestampMs, double dx);
    void applyTrackpadPan(double dx);
    void startPanMomentum(double velocity);
    bool onPinchTick();
    void finishPinch();
    Duration anchorAtViewX(double x) const;
    void syncCutOverlay();
    void syncLanes();
    Params p_;
    std::unique_ptr<FrameTicker> ticker_;
    TimeRuler* ruler_ = nullptr;
    ClipLane* clipLane_ = nullptr;
    ZoomLane* zoomLane_ = nullptr;
    TipAnchor* zoomTip_ = nullptr;
    CameraLane* cameraLane_ = nullptr;
    PlayheadPainter* playhead_ = nullptr;
    SnapFlashOverlay* snapFlash_ = nullptr;
    CutMarkerStrip* cutMarkers_ = nullptr;
    CutOverlay* cutOverlay_ = nullptr;
    KeystrokeTimelineLane* keystrokeLane_ = nullptr;
    MusicLane* musicLane_ = nullptr;
    std::array<QWidget*, 6> slots_{};

    double viewport_ = 0;
    double contentWidth_ = 0;
    double pps_ = 0;
    double offset_ = 0;
    bool hasMusic_ = false;
    std::shared_ptr<quorvane::EditorProjectController> project_;
    std::uint64_t musicListener_ = 0;
    std::uint64_t positionListener_ = 0;
    Position* listenedPosition_ = nullptr;

    // Trim drag and pads.
    std::optional<TrimDragInfo> activeTrim_;
    std::optional<TrimSide> padSide_;
    std::optional<double> dragStartOffset_;
    std::optional<double> dragEndOffset_;
    double ghostAtStart_ = 0;
    std::optional<double> rightEdgeAtStart_;
    Tween padLeft_;
    Tween padRight_;

    // Keystroke reveal, cut tool float and pin.
    Tween reveal_;
    bool revealForward_ = true;
    Tween pin_;
    double floatStartMs_ = 0;
    std::optional<double> cutProximity_;
    bool programmaticScroll_ = false;

    // Mouse drag on free space, with a short fling.
    bool panning_ = false;
    double panStartX_ = 0;
    double panStartOffset_ = 0;
    double panLastX_ = 0;
    double panLastMs_ = 0;
    double flingVelocity_ = 0;  // px/s
    double flingLastMs_ = 0;

    // A pointer event a lane saw, which reaches the view again if the lane passes it on.
    struct SeenEvent {
        int type = 0;
        QPointF global;
        Qt::MouseButtons buttons;
        Qt::MouseButton button = Qt::NoButton;
    };
    std::optional<SeenEvent> seenByLane_;

    // Tap to seek: one tracked button.
    struct TapSeek {
        Qt::MouseButton button = Qt::LeftButton;
        QPointF pressPos;
        double offsetAtPress = 0;
        bool keepSelection = false;
        bool moved = false;
        bool cancelled = false;
    };
    std::optional<TapSeek> tap_;

    // Hover.
    std::optional<QPointF> lastHoverGlobal_;
    int hoverChanges_ = 0;

    // Auto-follow and anchors, run after the current event.
    bool followQueued_ = false;
    bool anchorClearQueued_ = false;
    bool userScrolled_ = false;

    // Pinch.
    std::optional<double> pinchStartScale_;
    std::optional<Duration> pinchAnchor_;
    std::optional<double> focalX_;
    bool pinching_ = false;
    bool pinchEnding_ = false;
    std::unique_ptr<FrameTicker> pinchTicker_;
    double pinchTickerStartMs_ = 0;
    std::optional<double> targetScale_;
    double currentScale_ = 1;
    double lastTickElapsedMs_ = 0;
    int scaleRequests_ = 0;
    int pinchTicks_ = 0;
    bool gestureOpen_ = false;
    double nativeScale_ = 1;
    // Ctrl+wheel: one gesture until the wheel rests.
    bool wheelGesture_ = false;
    double wheelScale_ = 1;
    std::unique_ptr<quorvane::OneShotTimer> wheelEnd_;

    // Trackpad pan.
    bool trackpadPanning_ = false;
    double panVelocity_ = 0;
    std::optional<double> lastPanTimestampMs_;

    // Cut tool pointer.
    std::optional<double> cutCursorX_;
};

}  // namespace vantlo
