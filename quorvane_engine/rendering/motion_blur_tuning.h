#pragma once

#include <QPointF>

#include <cstddef>
#include <optional>
#include <vector>

namespace quorvane {

// Tuning of the cursor's shader blur; the defaults are what the editor passes.
class MotionBlurTuning {
public:
    struct Changes {
        std::optional<double> maxExposureMs;
        std::optional<double> maxTrailPx;
        std::optional<double> vTriggerLowPxPerSec;
        std::optional<double> vTriggerHighPxPerSec;
        std::optional<double> velocityLookbackMs;
        std::optional<double> gateLookbackMs;
        std::optional<double> maxSampleGapMs;
        std::optional<double> largePairDispPx;
        std::optional<double> postIdleThresholdMs;
    };

    MotionBlurTuning() = default;
    MotionBlurTuning copyWith(const Changes& c) const;

    double maxExposureMs() const { return maxExposureMs_; }
    double maxTrailPx() const { return maxTrailPx_; }
    double vTriggerLowPxPerSec() const { return vTriggerLowPxPerSec_; }
    double vTriggerHighPxPerSec() const { return vTriggerHighPxPerSec_; }
    double velocityLookbackMs() const { return velocityLookbackMs_; }
    double gateLookbackMs() const { return gateLookbackMs_; }
    double maxSampleGapMs() const { return maxSampleGapMs_; }
    double largePairDispPx() const { return largePairDispPx_; }
    double postIdleThresholdMs() const { return postIdleThresholdMs_; }

    bool operator==(const MotionBlurTuning&) const = default;

private:
    double maxExposureMs_ = 50.0;
    double maxTrailPx_ = 150.0;
    double vTriggerLowPxPerSec_ = 500.0;
    double vTriggerHighPxPerSec_ = 1500.0;
    double velocityLookbackMs_ = 16.667;
    double gateLookbackMs_ = 20.0;
    double maxSampleGapMs_ = 50.0;
    double largePairDispPx_ = 100.0;
    double postIdleThresholdMs_ = 80.0;
};

// How many copies of the cursor the trail blur draws, the offset between neighbours and
// each copy's weight.
struct MotionBlurSamples {
    int count = 1;
    QPointF step{0.0, 0.0};
    std::vector<double> weights{1.0};

    bool operator==(const MotionBlurSamples&) const = default;
};

// Copies about two units apart (1 … 40) running back along the trail, weights rising
// linearly to 1 at the cursor.
MotionBlurSamples computeMotionBlurSamples(QPointF trail);

}  // namespace quorvane

template <>
struct std::hash<quorvane::MotionBlurTuning> {
    std::size_t operator()(const quorvane::MotionBlurTuning& t) const noexcept;
};
