#pragma once

#include <QPointF>
#include <QSizeF>

#include <memory>
#include <optional>
#include <vector>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/cubic.h"
#include "quorvane_engine/models/cursor_animation_config.h"
#include "quorvane_engine/models/cursor_post_process.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/zoom_region.h"
#include "quorvane_engine/rendering/cursor_motion_controller.h"
#include "quorvane_engine/rendering/cursor_track_cache.h"
#include "quorvane_engine/rendering/ema_velocity_filter.h"
#include "quorvane_engine/rendering/zoom_focal_controller.h"
#include "quorvane_engine/rendering/zoom_framing.h"
#include "quorvane_engine/rendering/zoom_region_list.h"
#include "quorvane_engine/state/motion_tuning.h"

namespace quorvane {

// The zoom and cursor state of one frame.
struct ScenePass {
    // None without cursor data or inside a cut.
    std::shared_ptr<const CursorMotionUpdate> cursor;
    // None when no zoom region is active.
    std::optional<ZoomFocalUpdate> zoom;
    // The cursor velocity after the exponential filter (raw when bypassed); zero without
    // a cursor.
    QPointF filteredVelocity{0.0, 0.0};
};

// What a frame is built from, taken from the project and the recording. Held by value
// (the recording by a shared pointer to an immutable one), so inputs made from accessors
// that return copies stay valid for as long as the caller keeps them.
struct ScenePassInputs {
    SourceOrderedClipList clips;  // empty: the whole recording plays once at 1x
    CursorAnimationConfig cursorAnimationConfig;
    Duration cursorDelay{0};
    std::optional<Duration> cursorLoopEnd;
    CursorPostProcess cursorPostProcess;
    double rampDurationScale = 1.0;
    // Null counts as a recording without samples.
    std::shared_ptr<const CursorRecording> recording;
    ZoomFraming framing = ZoomFraming::identity(QSizeF());
    bool hasCursorData = false;
    Cubic screenRampCurve = curves::easeInOutQuad;
    QSizeF sourceSize;
    ZoomRegionList zoomRegions;
};

// The per-frame entry of the motion model, shared by the preview, the export and the
// focal track so that all three move the same way. It keeps the springs and filters
// between frames and snaps by itself at cuts and at jumps between slices that do not
// continue each other. UI thread only; one per owner.
class ScenePassBuilder {
public:
    struct BuildOptions {
        const ZoomRegion* activeRegionOverride = nullptr;
        bool bypassVelocityFilter = false;
        bool forceSnap = false;
    };

    ScenePassBuilder();

    // Hands one tuning object to both controllers; resets nothing.
    void setTuning(const std::shared_ptr<const MotionTuning>& tuning);

    // (Two overloads: a defaulted options argument cannot be used inside its own class.)
    ScenePass build(const ScenePassInputs& in, Duration t);
    ScenePass build(const ScenePassInputs& in, Duration t, const BuildOptions& options);

    // Where the drawn cursor was at a frame time within the last two seconds of builds,
    // interpolated between frames: what the cursor painters' motion blur reads.
    std::optional<QPointF> cursorPositionAt(Duration t) const { return cursorController_.positionAt(t); }
    // The same over a snapshot, valid after later builds (for a painter that keeps it).
    std::function<std::optional<QPointF>(Duration)> cursorPositionAtFunction() const {
        return cursorController_.positionAtFunction();
    }

    // The planning speed: the given speed when finite and at least 0.05, else 0.05.
    static double planSpeed(double speed);
    // How far the cursor may wander and still count as resting, for a source this size.
    static double settleRadius(QSizeF sourceSize) { return 0.025 * sourceSize.width(); }

private:
    struct EnterMemo {
        ZoomRegion region;
        CursorTrackIdentity recording;
        CursorAnimationConfig config;
        CursorPostProcess postProcess;
        Duration cursorDelay;
        std::optional<Duration> loopEnd;
        double rampScale;
        std::uint64_t clipsId;
        QSizeF sourceSize;
        std::optional<QPointF> result;
    };

    std::optional<QPointF> smoothedCursor(const ScenePassInputs& in, Duration lead, double speed,
                                          std::optional<Duration> runStart, Duration t,
                                          std::optional<Duration> runEnd) const;
    std::optional<QPointF> plannedCursorAim(const ScenePassInputs& in, Duration lead, double speed,
                                            std::optional<Duration> runStart, Duration t,
                                            std::optional<Duration> runEnd) const;
    std::optional<QPointF> resolveEnterCursorTarget(const ScenePassInputs& in, const ZoomRegion& region);
    static std::optional<UpcomingPress> nextPress(const ScenePassInputs& in, const ZoomRegion& region, Duration t,
                                                  double speed, std::optional<Duration> runEnd);

    // How far ahead (output time) the camera looks for a press to bring into view.
    static constexpr Duration pressLookAhead = millis(2000);

    CursorMotionController cursorController_;
    ZoomFocalController focalController_;
    EmaVelocityFilter velocityFilter_;
    std::optional<Duration> lastTime_;
    std::optional<int> lastSliceIndex_;
    std::optional<ClipSlice> lastSlice_;
    std::optional<EnterMemo> enterMemo_;
};

// The cursor animation config to use at t: style none inside a slice (or, in a gap, the
// last slice) that turns smoothing off.
CursorAnimationConfig cursorAnimationConfigAt(const CursorAnimationConfig& config, const SourceOrderedClipList& clips,
                                              Duration t);

// A point clamped into 0 … width and 0 … height of a video, each axis on its own.
QPointF clampToVideoSize(const QPointF& p, const QSizeF& size);

// Where the cursor path stops following the recorded samples (end freeze or loop).
std::optional<Duration> syntheticTailStart(const CursorRecording& recording, const CursorPostProcess& postProcess,
                                           std::optional<Duration> loopEnd);

}  // namespace quorvane
