#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "quorvane_engine/utils/duration.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// The numeric constants of the renderer's motion: focal spring limits, cursor velocity and
// feed-forward limits, scene blur exposure and sampling, and the preview's pause
// stabiliser. Each field carries the name of its key in "motion_tuning.json"; the time
// fields are durations whose key suffix gives the unit used in the file.
//
// Every value is kept inside a sane range (see valueRanges in the source): a hand-edited
// file must not be able to divide by zero or make one frame take seconds.
class MotionTuning {
public:
    static constexpr std::int64_t currentSchemaVersion = 3;

    struct Fields {
        Duration reverseScrubFloorMs = millis(200);
        Duration subStepCapMicros = micros(16'000);
        Duration dtCapMs = millis(250);
        double cursorAtRestPxPerSec = 80.0;
        Duration cursorVelocityLookbackMs = millis(33);
        double cursorFeedforwardStrength = 0.5;
        double cursorFeedforwardFadeStartPxPerSec = 200.0;
        double cursorFeedforwardFullSpeedPxPerSec = 800.0;
        double keepInViewEdgeMargin = 0.04;
        double sceneBlurExposureMs = 32.0;
        double sceneBlurMaxTranslation = 64.0;
        std::int64_t sceneBlurSampleCount = 21;
        double sceneBlurSpeedCurveExp = 1.0;
        double sceneBlurSpeedCurveRefPx = 10.0;
        Duration pauseStabilizeThresholdMs = millis(100);
    };

    struct Changes {
        std::optional<Duration> reverseScrubFloorMs;
        std::optional<Duration> subStepCapMicros;
        std::optional<Duration> dtCapMs;
        std::optional<double> cursorAtRestPxPerSec;
        std::optional<Duration> cursorVelocityLookbackMs;
        std::optional<double> cursorFeedforwardStrength;
        std::optional<double> cursorFeedforwardFadeStartPxPerSec;
        std::optional<double> cursorFeedforwardFullSpeedPxPerSec;
        std::optional<double> keepInViewEdgeMargin;
        std::optional<double> sceneBlurExposureMs;
        std::optional<double> sceneBlurMaxTranslation;
        std::optional<std::int64_t> sceneBlurSampleCount;
        std::optional<double> sceneBlurSpeedCurveExp;
        std::optional<double> sceneBlurSpeedCurveRefPx;
        std::optional<Duration> pauseStabilizeThresholdMs;
    };

    MotionTuning();
    // Values outside their range are brought to its nearest end.
    explicit MotionTuning(const Fields& fields);

    // The record with every key at its default. One shared object: consumers compare
    // tunings by identity.
    static const std::shared_ptr<const MotionTuning>& defaults();
    // What start-up installs when no file was loaded: the defaults with a gentler
    // cursor feed-forward strength of 0.25.
    static const std::shared_ptr<const MotionTuning>& withoutFile();

    MotionTuning copyWith(const Changes& changes) const;

    // Never throws: wrong types take the default, old default values are migrated, and
    // out-of-range values are clamped with a warning naming the key.
    static MotionTuning fromJson(const Json& json);
    Json toJson() const;

    const Fields& fields() const { return fields_; }
    Duration reverseScrubFloorMs() const { return fields_.reverseScrubFloorMs; }
    Duration subStepCapMicros() const { return fields_.subStepCapMicros; }
    Duration dtCapMs() const { return fields_.dtCapMs; }
    double cursorAtRestPxPerSec() const { return fields_.cursorAtRestPxPerSec; }
    Duration cursorVelocityLookbackMs() const { return fields_.cursorVelocityLookbackMs; }
    double cursorFeedforwardStrength() const { return fields_.cursorFeedforwardStrength; }
    double cursorFeedforwardFadeStartPxPerSec() const { return fields_.cursorFeedforwardFadeStartPxPerSec; }
    double cursorFeedforwardFullSpeedPxPerSec() const { return fields_.cursorFeedforwardFullSpeedPxPerSec; }
    double keepInViewEdgeMargin() const { return fields_.keepInViewEdgeMargin; }
    double sceneBlurExposureMs() const { return fields_.sceneBlurExposureMs; }
    double sceneBlurMaxTranslation() const { return fields_.sceneBlurMaxTranslation; }
    std::int64_t sceneBlurSampleCount() const { return fields_.sceneBlurSampleCount; }
    double sceneBlurSpeedCurveExp() const { return fields_.sceneBlurSpeedCurveExp; }
    double sceneBlurSpeedCurveRefPx() const { return fields_.sceneBlurSpeedCurveRefPx; }
    Duration pauseStabilizeThresholdMs() const { return fields_.pauseStabilizeThresholdMs; }

    bool operator==(const MotionTuning& other) const;

private:
    Fields fields_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::MotionTuning> {
    std::size_t operator()(const quorvane::MotionTuning& t) const noexcept;
};
