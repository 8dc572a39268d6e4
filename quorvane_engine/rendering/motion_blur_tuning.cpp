/*
 * Makes changed copies of the blur tuning, hashes it, and turns a trail vector into evenly spaced
 * cursor copies with weights. The sampling reads the trail alone and applies no limit from the
 * tuning.
 */
#include "quorvane_engine/rendering/motion_blur_tuning.h"

#include <algorithm>
#include <cmath>

#include "quorvane_engine/utils/duration.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

MotionBlurTuning MotionBlurTuning::copyWith(const Changes& c) const {
    MotionBlurTuning t = *this;
    // Fields left unset in the changes keep this object's values.
    t.maxExposureMs_ = c.maxExposureMs.value_or(maxExposureMs_);
    t.maxTrailPx_ = c.maxTrailPx.value_or(maxTrailPx_);
    t.vTriggerLowPxPerSec_ = c.vTriggerLowPxPerSec.value_or(vTriggerLowPxPerSec_);
    t.vTriggerHighPxPerSec_ = c.vTriggerHighPxPerSec.value_or(vTriggerHighPxPerSec_);
    t.velocityLookbackMs_ = c.velocityLookbackMs.value_or(velocityLookbackMs_);
    t.gateLookbackMs_ = c.gateLookbackMs.value_or(gateLookbackMs_);
    t.maxSampleGapMs_ = c.maxSampleGapMs.value_or(maxSampleGapMs_);
    t.largePairDispPx_ = c.largePairDispPx.value_or(largePairDispPx_);
    t.postIdleThresholdMs_ = c.postIdleThresholdMs.value_or(postIdleThresholdMs_);
    return t;
}

MotionBlurSamples computeMotionBlurSamples(QPointF trail) {
    const double a = std::hypot(trail.x(), trail.y());
    // The negation also catches a NaN length; the result is then the default single copy.
    if (!(a > 0)) return {};
    // A trail of 10 gives 5 + 1 = 6 copies, 2 apart; beyond 78 the count stays 40 and the gaps
    // widen.
    const int count = int(std::clamp<double>(double(roundHalfAwayFromZero(a / 2)) + 1, 1, 40));
    // Trails shorter than 1 end here, before count - 1 would divide by zero.
    if (count <= 1) return {};
    MotionBlurSamples s;
    s.count = count;
    s.step = -trail / double(count - 1);
    s.weights.resize(std::size_t(count));
    // Not normalised: six copies weigh 1/6 to 1, 3.5 in total.
    for (int i = 0; i < count; ++i) s.weights[std::size_t(i)] = double(i + 1) / count;
    return s;
}

}  // namespace quorvane

std::size_t std::hash<quorvane::MotionBlurTuning>::operator()(const quorvane::MotionBlurTuning& t) const noexcept {
    return quorvane::hashValues(t.maxExposureMs(), t.maxTrailPx(), t.vTriggerLowPxPerSec(), t.vTriggerHighPxPerSec(),
                                t.velocityLookbackMs(), t.gateLookbackMs(), t.maxSampleGapMs(), t.largePairDispPx(),
                                t.postIdleThresholdMs());
}
