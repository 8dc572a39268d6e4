/*
 * Creates, copies, finds and stores camera regions. New values, whether from a caller, copyWith or
 * JSON, pass through the one constructor, so its clamps hold for each of them.
 */
#include "quorvane_engine/models/camera_region.h"

#include "quorvane_engine/utils/json_util.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

namespace {

// Atomic, so regions made on several threads get different ids. Relaxed order is enough because
// nothing else depends on the counter.
std::atomic<std::int64_t> nextCameraRegionId{1};

// A NaN would be written as null and make the region unreadable, so it takes the
// fallback instead.
double clampReal(double v, double lo, double hi, double fallback) {
    // std::clamp would hand a NaN back unchanged. Infinities end at the bounds.
    return std::isnan(v) ? fallback : std::clamp(v, lo, hi);
}

}  // namespace

// A centerX of 1.3 becomes 1.0 and a size of 0.01 becomes 0.02. The times are taken as given, and
// a duration of zero or less gives a region that contains no time. A given id leaves the counter
// alone.
CameraRegion::CameraRegion(Duration startTime, Duration duration, double centerX, double centerY, double size,
                           std::optional<std::int64_t> id)
    : id_(id ? *id : nextCameraRegionId.fetch_add(1, std::memory_order_relaxed)),
      startTime_(startTime),
      duration_(duration),
      centerX_(clampReal(centerX, 0.0, 1.0, 0.5)),
      centerY_(clampReal(centerY, 0.0, 1.0, 0.5)),
      size_(clampReal(size, minSize, 1.0, minSize)) {}

CameraRegion CameraRegion::copyWith(const Changes& c) const {
    return CameraRegion(c.startTime.value_or(startTime_), c.duration.value_or(duration_), c.centerX.value_or(centerX_),
                        c.centerY.value_or(centerY_), c.size.value_or(size_), id_);
}

// The result points into the caller's vector and is valid only until that vector changes or goes
// away.
const CameraRegion* CameraRegion::activeAt(Duration t, const std::vector<CameraRegion>& regions) {
    const auto it = std::find_if(regions.begin(), regions.end(), [t](const CameraRegion& r) { return r.contains(t); });
    return it == regions.end() ? nullptr : &*it;
}

Json CameraRegion::toJson() const {
    Json j = Json::object();
    j["startTimeMicros"] = startTime_.count();
    j["durationMicros"] = duration_.count();
    j["centerX"] = json::realValue(centerX_);
    j["centerY"] = json::realValue(centerY_);
    j["size"] = json::realValue(size_);
    return j;
}

CameraRegion CameraRegion::fromJson(const Json& j) {
    constexpr const char* reader = "CameraRegion.fromJson";
    // The language leaves the order of these reads open, so with several bad keys any of them may
    // be the one reported.
    return CameraRegion(Duration(json::requireInt(j, "startTimeMicros", reader)),
                        Duration(json::requireInt(j, "durationMicros", reader)),
                        json::requireReal(j, "centerX", reader), json::requireReal(j, "centerY", reader),
                        json::requireReal(j, "size", reader));
}

bool CameraRegion::operator==(const CameraRegion& o) const {
    return startTime_ == o.startTime_ && duration_ == o.duration_ && centerX_ == o.centerX_ &&
           centerY_ == o.centerY_ && size_ == o.size_;
}

}  // namespace quorvane

std::size_t std::hash<quorvane::CameraRegion>::operator()(const quorvane::CameraRegion& r) const noexcept {
    // Uses the same fields as operator==, since equal regions must have equal hashes.
    return quorvane::hashValues(r.startTime().count(), r.duration().count(), r.centerX(), r.centerY(), r.size());
}
