#pragma once

#include <QMatrix4x4>
#include <QPointF>
#include <QSizeF>

#include <memory>

#include "quorvane_engine/models/screen_animation_config.h"
#include "quorvane_engine/rendering/deterministic_focal_track.h"
#include "quorvane_engine/rendering/scene_pass_builder.h"
#include "quorvane_engine/rendering/zoom_transformer.h"

namespace quorvane::testing {

// A 1920 x 1080 recording framed one zoom region at a time, with the smooth screen and
// cursor animations: the inputs of the frame-by-frame scene pass and of the precomputed
// focal track for the same region, and what a viewer is shown of a focal point.
struct FocalSession {
    static inline const QSizeF source{1920, 1080};

    explicit FocalSession(CursorRecording r) : recording(std::make_shared<const CursorRecording>(std::move(r))) {}

    std::shared_ptr<const CursorRecording> recording;
    ScreenAnimationConfig screen{ScreenAnimationStyle::smooth};
    ZoomFraming framing = ZoomFraming::identity(source);

    ScenePassInputs pass(const ZoomRegion& region) const {
        return {.cursorAnimationConfig = CursorAnimationConfig(CursorAnimationStyle::smooth),
                .rampDurationScale = screen.rampDurationScale(),
                .recording = recording,
                .framing = framing,
                .hasCursorData = true,
                .screenRampCurve = screen.rampCurve(),
                .sourceSize = source,
                .zoomRegions = {region}};
    }
    FocalTrackInputs track(const ZoomRegion& region) const {
        return {.cursorAnimationConfig = CursorAnimationConfig(CursorAnimationStyle::smooth),
                .rampDurationScale = screen.rampDurationScale(),
                .recording = recording,
                .framing = framing,
                .region = region,
                .rampCurve = screen.rampCurve(),
                .tuning = MotionTuning::defaults(),
                .sourceSize = source};
    }
    // Where the view is centred on the video: what a viewer sees of the focal point (the
    // transform clamps it so that the view stays inside the canvas), and its zoom.
    QPointF shownCentre(const ZoomRegion& region, Duration t, const QPointF& focal, double* zoom = nullptr) const {
        const QMatrix4x4 m = ZoomTransformer().getTransform(
            t, source, region,
            {.focalPoint = focal, .framing = framing, .rampCurve = screen.rampCurve(),
             .rampDurationScale = screen.rampDurationScale()});
        if (zoom) {
            *zoom = m(0, 0);
        }
        return QPointF(960, 540) - QPointF(m(0, 3), m(1, 3)) / m(0, 0);
    }
};

}  // namespace quorvane::testing
