#pragma once

#include <QMatrix4x4>
#include <QPointF>

#include <functional>
#include <optional>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/rendering/scene_projective_transform.h"
#include "quorvane_engine/state/motion_tuning.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

// The zoom camera at one source time.
struct SceneCameraSample {
    Duration t{0};
    QPointF focalPoint;       // source pixels, clamped for the sample's zoom
    double zoom = 1.0;        // the transform's x scale
    QMatrix4x4 transform;     // the zoomed scene's transform about canvasCenter
    QPointF canvasCenter;
};

// How the camera moved over the exposure before a frame.
class SceneMotionBlurSignal {
public:
    SceneMotionBlurSignal() = default;
    SceneMotionBlurSignal(double zoomDelta, QPointF translation, std::optional<SceneProjectiveTransform> projective,
                          double lookbackZoomDelta, QPointF lookbackTranslation)
        : zoomDelta_(zoomDelta),
          translation_(translation),
          projective_(std::move(projective)),
          lookbackZoomDelta_(lookbackZoomDelta),
          lookbackTranslation_(lookbackTranslation) {}

    static SceneMotionBlurSignal noMotion() { return {}; }

    double zoomDelta() const { return zoomDelta_; }
    // Screen movement over the exposure, at most the longest translation.
    QPointF translation() const { return translation_; }
    // The homography from the frame's camera to the lookback camera.
    const std::optional<SceneProjectiveTransform>& projective() const { return projective_; }
    double lookbackZoomDelta() const { return lookbackZoomDelta_; }
    QPointF lookbackTranslation() const { return lookbackTranslation_; }

    // The lookback fields take no part.
    bool hasMotion() const;

    bool operator==(const SceneMotionBlurSignal& other) const = default;

private:
    double zoomDelta_ = 0.0;
    QPointF translation_{0.0, 0.0};
    std::optional<SceneProjectiveTransform> projective_;
    double lookbackZoomDelta_ = 0.0;
    QPointF lookbackTranslation_{0.0, 0.0};
};

// motionBlur³ / 0.25 × strength³: how the project's blur amounts scale the exposure.
double sceneBlurExposureScale(double strength, double motionBlur);

class SceneMotionBlurController {
public:
    using SampleFunction = std::function<SceneCameraSample(Duration)>;

    // The signal of the frame at `t` from camera samples at t, t − exposure and t − lookback
    // (each time sampled once). `translation` is cut to `maxTranslation`; the lookback
    // translation is not.
    static SceneMotionBlurSignal compute(Duration exposure, Duration t, const SampleFunction& sample, Duration lookback,
                                         double maxTranslation);
};

// The project's scene blur settings a frame's signal depends on.
struct SceneBlurAmounts {
    double motionBlur = 0.0;
    double screenMovementBlur = 0.0;
    double screenZoomBlur = 0.0;
};

// The signal of the frame at source time `t`, as the export and the preview both compute it:
// exposure and lookback from the amounts and the tuning, in output time, followed backwards
// through the edited slices (an empty list plays the recording once at 1x).
SceneMotionBlurSignal sceneMotionBlurSignalForFrame(const SceneBlurAmounts& amounts, bool hasActiveZoom,
                                                    const MotionTuning& tuning, const SourceOrderedClipList& clips,
                                                    Duration t, const SceneMotionBlurController::SampleFunction& sample);

}  // namespace quorvane
