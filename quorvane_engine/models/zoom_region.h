#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QSizeF>

#include "quorvane_engine/models/cubic_bezier_curve.h"
#include "quorvane_engine/models/rect.h"
#include "quorvane_engine/models/tilt3d.h"
#include "quorvane_engine/models/zoom_movement.h"
#include "quorvane_engine/utils/duration.h"
#include "quorvane_engine/utils/enum_names.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// How the camera follows the cursor during a zoom's hold. The renderer treats
// predictive as smart.
enum class FollowMode { bounded, centered, predictive, smart };

inline constexpr EnumNames followModeNames{std::array{
    std::pair{FollowMode::bounded, std::string_view("bounded")},
    std::pair{FollowMode::centered, std::string_view("centered")},
    std::pair{FollowMode::predictive, std::string_view("predictive")},
    std::pair{FollowMode::smart, std::string_view("smart")},
}};

// One zoom over a span of source time: a ramp in, a hold that frames `rect` or follows
// the cursor, and a ramp out. The span [startTime, startTime + duration] includes both
// ends. The id identifies the region within this run only: it is neither saved nor
// compared.
class ZoomRegion {
public:
    static constexpr double minZoomLevel = 1.0;
    static constexpr double maxZoomLevel = 5.0;
    static constexpr double maxDeadzoneRatio = 1.5;
    static constexpr Duration minPredictiveWindow = millis(80);
    static constexpr Duration maxPredictiveWindow = millis(250);

    struct Options {
        // Without one the region takes the next value of the process-wide counter.
        std::optional<std::int64_t> id;
        Duration enterDuration = millis(500);
        Duration exitDuration = millis(500);
        std::optional<CubicBezierCurve> rampCurveOverride;
        std::optional<double> manualPanBackload;
        bool followCursor = true;
        FollowMode followMode = FollowMode::smart;
        double deadzoneRatio = 0.8;
        Duration predictiveWindow = millis(150);
        Duration followDuration = millis(850);
        Tilt3D tilt;
        ZoomMovement movement;
        // Used once and not stored: each edge of rect is clamped into a video this size.
        std::optional<QSizeF> videoBounds;
    };

    struct Changes {
        std::optional<Rect> rect;
        std::optional<Duration> startTime;
        std::optional<Duration> duration;
        std::optional<double> zoomLevel;
        std::optional<Duration> enterDuration;
        std::optional<Duration> exitDuration;
        std::optional<CubicBezierCurve> rampCurveOverride;
        bool clearRampCurveOverride = false;
        std::optional<bool> followCursor;
        std::optional<FollowMode> followMode;
        std::optional<double> deadzoneRatio;
        std::optional<Duration> followDuration;
        std::optional<Duration> predictiveWindow;
        std::optional<Tilt3D> tilt;
        std::optional<ZoomMovement> movement;
    };

    // (Two overloads: a defaulted Options argument cannot be used inside its own class.)
    ZoomRegion(Rect rect, Duration startTime, Duration duration, double zoomLevel);
    ZoomRegion(Rect rect, Duration startTime, Duration duration, double zoomLevel, const Options& options);

    // Keeps the id and the manual pan backload; the clamps apply to the new values.
    ZoomRegion copyWith(const Changes& changes) const;

    std::int64_t id() const { return id_; }
    const Rect& rect() const { return rect_; }
    Duration startTime() const { return startTime_; }
    Duration duration() const { return duration_; }
    Duration endTime() const { return startTime_ + duration_; }
    double zoomLevel() const { return zoomLevel_; }
    Duration enterDuration() const { return enterDuration_; }
    Duration exitDuration() const { return exitDuration_; }
    const std::optional<CubicBezierCurve>& rampCurveOverride() const { return rampCurveOverride_; }
    std::optional<double> manualPanBackload() const { return manualPanBackload_; }
    bool followCursor() const { return followCursor_; }
    FollowMode followMode() const { return followMode_; }
    double deadzoneRatio() const { return deadzoneRatio_; }
    Duration predictiveWindow() const { return predictiveWindow_; }
    Duration followDuration() const { return followDuration_; }
    const Tilt3D& tilt() const { return tilt_; }
    const ZoomMovement& movement() const { return movement_; }

    // Closed span: both ends count.
    bool contains(Duration t) const { return startTime_ <= t && t <= endTime(); }

    // The first region in list order whose closed span holds t; the list may be unsorted
    // and overlapping. Null / -1 when none.
    static const ZoomRegion* activeAt(Duration t, const std::vector<ZoomRegion>& regions);
    static int activeIndexAt(Duration t, const std::vector<ZoomRegion>& regions);

    // (enter, exit) ramp lengths in microseconds after the preset's scale; when they
    // would overrun the region they share it in the same proportion.
    std::pair<std::int64_t, std::int64_t> resolvedRampsUs(double scale) const;

    Json toJson() const;
    // Throws FormatException on a missing rect, an unknown follow mode, a preset-kind
    // ramp curve, and on a missing or wrongly typed value. Every read region gets a new id.
    static ZoomRegion fromJson(const Json& json);

    // Every field but the id.
    bool operator==(const ZoomRegion& other) const;

private:
    std::int64_t id_;
    Rect rect_;
    Duration startTime_;
    Duration duration_;
    double zoomLevel_;
    Duration enterDuration_;
    Duration exitDuration_;
    std::optional<CubicBezierCurve> rampCurveOverride_;
    std::optional<double> manualPanBackload_;
    bool followCursor_;
    FollowMode followMode_;
    double deadzoneRatio_;
    Duration predictiveWindow_;
    Duration followDuration_;
    Tilt3D tilt_;
    ZoomMovement movement_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::ZoomRegion> {
    std::size_t operator()(const quorvane::ZoomRegion& r) const noexcept;
};
