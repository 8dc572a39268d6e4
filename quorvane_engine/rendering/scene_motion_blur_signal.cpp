/*
 * Turns camera samples at a frame and shortly before it into the movement the scene blur draws.
 * sceneMotionBlurSignalForFrame converts the blur amounts into two source-time spans, and compute
 * samples the camera at the frame and at the far end of each span. The exposure span yields the
 * limited translation; the lookback span yields the zoom delta, the homography and the unlimited
 * translation.
 */
#include "quorvane_engine/rendering/scene_motion_blur_signal.h"

#include <cmath>
#include <map>

#include "quorvane_engine/timeline/edited_time.h"

namespace quorvane {

namespace {

double length(QPointF p) { return std::hypot(p.x(), p.y()); }

// Screen movement between a and the earlier b, at b's zoom; cut to `limit` when given.
QPointF translationBetween(const SceneCameraSample& a, const SceneCameraSample* b, std::optional<double> limit) {
    if (b == nullptr) return {0.0, 0.0};
    // A focal point moving right shifts the picture left, hence earlier minus current: from 100 to
    // 110 at zoom 2 gives -20.
    QPointF d = (b->focalPoint - a.focalPoint) * b->zoom;
    const double len = length(d);
    // Scaling both axes keeps the direction: length 50 with limit 20 is multiplied by 0.4. A
    // negative limit counts as 0.
    if (limit && len > *limit && len > 0) d *= std::max(0.0, *limit) / len;
    return d;
}

}  // namespace

bool SceneMotionBlurSignal::hasMotion() const {
    return std::abs(zoomDelta_) > 5e-5 || length(translation_) > 0.01 || (projective_ && !projective_->isIdentity());
}

double sceneBlurExposureScale(double strength, double motionBlur) {
    // Both amounts at 0.5 give 0.125 / 0.25 * 0.125 = 0.0625, both at 1 give 4; halving either one
    // leaves an eighth.
    return motionBlur * motionBlur * motionBlur / 0.25 * strength * strength * strength;
}

SceneMotionBlurSignal SceneMotionBlurController::compute(Duration exposure, Duration t, const SampleFunction& sample,
                                                         Duration lookback, double maxTranslation) {
    std::map<std::int64_t, SceneCameraSample> memo;
    auto at = [&](Duration time) -> const SceneCameraSample& {
        auto it = memo.find(time.count());
        if (it == memo.end()) it = memo.emplace(time.count(), sample(time)).first;
        return it->second;
    };
    const SceneCameraSample s0 = at(t);
    std::optional<SceneCameraSample> sE, sL;
    // A span of zero takes no sample, and the values derived from it stay at zero or empty.
    if (exposure > Duration(0)) sE = at(s0.t - exposure);
    if (lookback > Duration(0)) sL = at(s0.t - lookback);

    std::optional<SceneProjectiveTransform> projective;
    if (sL) projective = SceneProjectiveTransform::between(s0.transform, s0.canvasCenter, sL->transform);
    // Zooming in from 1.5 to 2 gives 1 - 0.75 = 0.25; zooming out gives a negative delta.
    const double zoomDelta = sL && s0.zoom != 0 ? 1.0 - sL->zoom / s0.zoom : 0.0;
    return {zoomDelta, translationBetween(s0, sE ? &*sE : nullptr, maxTranslation), projective, zoomDelta,
            translationBetween(s0, sL ? &*sL : nullptr, std::nullopt)};
}

SceneMotionBlurSignal sceneMotionBlurSignalForFrame(const SceneBlurAmounts& amounts, bool hasActiveZoom,
                                                    const MotionTuning& tuning, const SourceOrderedClipList& clips,
                                                    Duration t, const SceneMotionBlurController::SampleFunction& sample) {
    // Written as negated comparisons so that a NaN motion blur also counts as none. One positive
    // strength is enough to go on.
    if (!(amounts.motionBlur > 0) || !hasActiveZoom || (!(amounts.screenMovementBlur > 0) && !(amounts.screenZoomBlur > 0)))
        return SceneMotionBlurSignal::noMotion();
    const auto wallLength = [&](double strength) {
        return roundMicros(sceneBlurExposureScale(strength, amounts.motionBlur) * tuning.sceneBlurExposureMs() * 1000.0);
    };
    Duration exposure = wallLength(amounts.screenMovementBlur);
    Duration lookback = wallLength(amounts.screenZoomBlur);
    if (!clips.empty()) {
        // The walk through the slices returns a source time, so it is turned back into a length
        // here; compute subtracts that length from t and lands on the same time.
        exposure = t - sourceTimeBeforeWallDuration(clips, t, exposure);
        lookback = t - sourceTimeBeforeWallDuration(clips, t, lookback);
    }
    return SceneMotionBlurController::compute(exposure, t, sample, lookback, tuning.sceneBlurMaxTranslation());
}

}  // namespace quorvane
