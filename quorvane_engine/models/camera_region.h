#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "quorvane_engine/utils/duration.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// Where the camera overlay sits over a span of source time: the half-open span
// [startTime, endTime), the centre as fractions of the output frame and the size as a
// fraction of the canvas width. The id identifies the region within this run only: it is
// neither saved nor compared.
class CameraRegion {
public:
    static constexpr double minSize = 0.02;

    struct Changes {
        std::optional<Duration> startTime;
        std::optional<Duration> duration;
        std::optional<double> centerX;
        std::optional<double> centerY;
        std::optional<double> size;
    };

    // Without an id the region takes the next value of the process-wide counter.
    CameraRegion(Duration startTime, Duration duration, double centerX, double centerY, double size,
                 std::optional<std::int64_t> id = std::nullopt);

    // Keeps the id; the clamps apply to the new values.
    CameraRegion copyWith(const Changes& changes) const;

    std::int64_t id() const { return id_; }
    Duration startTime() const { return startTime_; }
    Duration duration() const { return duration_; }
    Duration endTime() const { return startTime_ + duration_; }
    double centerX() const { return centerX_; }
    double centerY() const { return centerY_; }
    double size() const { return size_; }

    bool contains(Duration t) const { return startTime_ <= t && t < endTime(); }

    // The first region in list order whose half-open span holds t; null when none.
    static const CameraRegion* activeAt(Duration t, const std::vector<CameraRegion>& regions);

    Json toJson() const;
    // All five keys are required numbers; throws FormatException otherwise. The region
    // gets a new id.
    static CameraRegion fromJson(const Json& json);

    // Every field but the id.
    bool operator==(const CameraRegion& other) const;

private:
    std::int64_t id_;
    Duration startTime_;
    Duration duration_;
    double centerX_;
    double centerY_;
    double size_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::CameraRegion> {
    std::size_t operator()(const quorvane::CameraRegion& r) const noexcept;
};
