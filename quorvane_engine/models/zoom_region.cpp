/*
 * Builds, copies, saves and reads zoom regions, and answers which region holds a moment and how
 * long its ramps last. copyWith and fromJson both end in the constructor that takes Options, so
 * its clamps are where the field limits are enforced. Times are handled as microsecond counts. An
 * id comes from a process-wide counter unless one is passed in, and it stays out of the JSON,
 * equality and hash.
 */
#include "quorvane_engine/models/zoom_region.h"

#include "quorvane_engine/utils/json_util.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "quorvane_engine/models/animation_curve.h"
#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

namespace {

// Atomic, so regions built on different threads get different ids. Relaxed order is enough because
// no other data is published through the counter.
std::atomic<std::int64_t> nextZoomRegionId{1};

Duration nonNegative(Duration d) { return std::max(d, Duration(0)); }

// A NaN would be written as null and make the region unreadable, so it takes the
// fallback instead.
double clampReal(double v, double lo, double hi, double fallback) {
    return std::isnan(v) ? fallback : std::clamp(v, lo, hi);
}

// Each edge is clamped by itself, so a rectangle that sticks out is cut rather than moved: edges
// -100 and 300 in a video 1920 wide become 0 and 300. One that lies wholly outside collapses to
// zero width or height. The bounds must not be negative, since std::clamp needs its low limit at
// or below its high one.
Rect constrainRect(const Rect& r, const QSizeF& bounds) {
    const double w = bounds.width();
    const double h = bounds.height();
    return Rect{std::clamp(r.left, 0.0, w), std::clamp(r.top, 0.0, h), std::clamp(r.right, 0.0, w),
                std::clamp(r.bottom, 0.0, h)};
}

}  // namespace

ZoomRegion::ZoomRegion(Rect rect, Duration startTime, Duration duration, double zoomLevel)
    : ZoomRegion(rect, startTime, duration, zoomLevel, Options{}) {}

// Out-of-range options are pulled to the nearest limit instead of being refused: zoom 7 becomes 5,
// a predictive window of 30 ms becomes 80 ms and a negative ramp becomes 0. startTime and duration
// are stored as given, and rect is too unless videoBounds is set.
ZoomRegion::ZoomRegion(Rect rect, Duration startTime, Duration duration, double zoomLevel, const Options& o)
    : id_(o.id ? *o.id : nextZoomRegionId.fetch_add(1, std::memory_order_relaxed)),
      rect_(o.videoBounds ? constrainRect(rect, *o.videoBounds) : rect),
      startTime_(startTime),
      duration_(duration),
      zoomLevel_(clampReal(zoomLevel, minZoomLevel, maxZoomLevel, minZoomLevel)),
      enterDuration_(nonNegative(o.enterDuration)),
      exitDuration_(nonNegative(o.exitDuration)),
      rampCurveOverride_(o.rampCurveOverride),
      manualPanBackload_(o.manualPanBackload),
      followCursor_(o.followCursor),
      followMode_(o.followMode),
      deadzoneRatio_(clampReal(o.deadzoneRatio, 0.0, maxDeadzoneRatio, 0.8)),
      predictiveWindow_(std::clamp(o.predictiveWindow, minPredictiveWindow, maxPredictiveWindow)),
      followDuration_(nonNegative(o.followDuration)),
      tilt_(o.tilt),
      movement_(o.movement) {}

ZoomRegion ZoomRegion::copyWith(const Changes& c) const {
    // An empty optional means "keep the old value", so it cannot ask for the curve to be removed.
    // The flag does that, and it wins even when a new curve is passed along with it.
    std::optional<CubicBezierCurve> curve = c.rampCurveOverride ? c.rampCurveOverride : rampCurveOverride_;
    if (c.clearRampCurveOverride) {
        curve.reset();
    }
    // The bounds given at construction were not stored, so a replaced rect is taken as it is; a
    // caller that needs it inside the video has to clamp it first.
    return ZoomRegion(c.rect.value_or(rect_), c.startTime.value_or(startTime_), c.duration.value_or(duration_),
                      c.zoomLevel.value_or(zoomLevel_),
                      Options{
                          .id = id_,
                          .enterDuration = c.enterDuration.value_or(enterDuration_),
                          .exitDuration = c.exitDuration.value_or(exitDuration_),
                          .rampCurveOverride = curve,
                          .manualPanBackload = manualPanBackload_,
                          .followCursor = c.followCursor.value_or(followCursor_),
                          .followMode = c.followMode.value_or(followMode_),
                          .deadzoneRatio = c.deadzoneRatio.value_or(deadzoneRatio_),
                          .predictiveWindow = c.predictiveWindow.value_or(predictiveWindow_),
                          .followDuration = c.followDuration.value_or(followDuration_),
                          .tilt = c.tilt.value_or(tilt_),
                          .movement = c.movement.value_or(movement_),
                          .videoBounds = std::nullopt,
                      });
}

// A plain scan from the front, because an unsorted, overlapping list allows no binary search. With
// regions 0..2 s and 2..4 s in that order, t = 2 s lies in both and gives index 0.
int ZoomRegion::activeIndexAt(Duration t, const std::vector<ZoomRegion>& regions) {
    for (std::size_t i = 0; i < regions.size(); ++i) {
        if (regions[i].contains(t)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The pointer leads into the caller's vector, so it holds only until that vector is changed or
// destroyed.
const ZoomRegion* ZoomRegion::activeAt(Duration t, const std::vector<ZoomRegion>& regions) {
    const int i = activeIndexAt(t, regions);
    return i < 0 ? nullptr : &regions[static_cast<std::size_t>(i)];
}

std::pair<std::int64_t, std::int64_t> ZoomRegion::resolvedRampsUs(double scale) const {
    std::int64_t enter = roundHalfAwayFromZero(static_cast<double>(enterDuration_.count()) * scale);
    std::int64_t exit = roundHalfAwayFromZero(static_cast<double>(exitDuration_.count()) * scale);
    // Added as doubles, so two very long ramps cannot overflow an integer sum.
    const double total = static_cast<double>(enter) + static_cast<double>(exit);
    const auto span = static_cast<double>(duration_.count());
    // With ramps of 900 ms and 300 ms in a region of 600 ms, the factor is 0.5 and they become 450
    // ms and 150 ms, which leaves no hold. The test for a positive total keeps two zero ramps from
    // dividing by zero. Each ramp is rounded by itself, so the sum may differ from the span by a
    // microsecond.
    if (total > span && total > 0.0) {
        const double factor = span / total;
        enter = roundHalfAwayFromZero(static_cast<double>(enter) * factor);
        exit = roundHalfAwayFromZero(static_cast<double>(exit) * factor);
    }
    return {enter, exit};
}

// The rectangle is held as edges but written as left, top, width and height, the form fromJson
// rebuilds it from. The keys here and there have to stay the same.
Json ZoomRegion::toJson() const {
    Json j = Json::object();
    Json rect = Json::object();
    rect["left"] = json::realValue(rect_.left);
    rect["top"] = json::realValue(rect_.top);
    rect["width"] = json::realValue(rect_.width());
    rect["height"] = json::realValue(rect_.height());
    j["rect"] = std::move(rect);
    j["startTimeMicros"] = startTime_.count();
    j["durationMicros"] = duration_.count();
    j["zoomLevel"] = json::realValue(zoomLevel_);
    j["enterDurationMicros"] = enterDuration_.count();
    j["exitDurationMicros"] = exitDuration_.count();
    // Unset optional values are left out of the object, and fromJson reads a missing key as unset.
    if (rampCurveOverride_) {
        j["rampCurveOverride"] = rampCurveOverride_->toJson();
    }
    if (manualPanBackload_) {
        j["manualPanBackload"] = json::realValue(*manualPanBackload_);
    }
    j["followCursor"] = followCursor_;
    j["followMode"] = followModeNames.nameString(followMode_);
    j["deadzoneRatio"] = json::realValue(deadzoneRatio_);
    j["followDurationMicros"] = followDuration_.count();
    j["predictiveWindowMicros"] = predictiveWindow_.count();
    j["tilt"] = tilt_.toJson();
    j["movement"] = movement_.toJson();
    return j;
}

ZoomRegion ZoomRegion::fromJson(const Json& j) {
    constexpr const char* reader = "ZoomRegion.fromJson";
    const Json* rectJson = json::field(j, "rect");
    if (rectJson == nullptr || !rectJson->is_object()) {
        throw FormatException("ZoomRegion.fromJson: missing rect");
    }
    const Rect rect = Rect::fromLTWH(json::requireReal(*rectJson, "left", reader),
                                     json::requireReal(*rectJson, "top", reader),
                                     json::requireReal(*rectJson, "width", reader),
                                     json::requireReal(*rectJson, "height", reader));
    const Duration startTime(json::requireInt(j, "startTimeMicros", reader));
    const Duration duration(json::requireInt(j, "durationMicros", reader));
    const double zoomLevel = json::requireReal(j, "zoomLevel", reader);

    // A missing key gets the same value as the default in Options, except for the follow mode, so
    // a change to one of those defaults has to be weighed here too.
    Options o;
    o.enterDuration = Duration(json::optionalInt(j, "enterDurationMicros", reader).value_or(500'000));
    o.exitDuration = Duration(json::optionalInt(j, "exitDurationMicros", reader).value_or(500'000));
    // A null counts as no override, just like a missing key.
    if (const Json* curve = json::field(j, "rampCurveOverride"); curve != nullptr && !curve->is_null()) {
        const AnimationCurve parsed = AnimationCurve::fromJson(*curve);
        if (!parsed.isBezier()) {
            throw FormatException("ZoomRegion.fromJson: ramp curve override must be a bezier");
        }
        o.rampCurveOverride = *parsed.bezier();
    }
    o.manualPanBackload = json::optionalReal(j, "manualPanBackload", reader);
    o.followCursor = json::optionalBool(j, "followCursor", reader).value_or(true);
    // Files from before follow modes existed keep the dead-zone behaviour they were made with.
    o.followMode = FollowMode::bounded;
    if (const auto mode = json::optionalString(j, "followMode", reader)) {
        // An unknown mode is an error here, unlike an unknown movement name, which falls back to
        // none.
        const auto parsed = followModeNames.tryFromName(*mode);
        if (!parsed) {
            throw FormatException("ZoomRegion.fromJson: unknown followMode \"" + *mode + "\"");
        }
        o.followMode = *parsed;
    }
    o.deadzoneRatio = json::optionalReal(j, "deadzoneRatio", reader).value_or(0.8);
    o.followDuration = Duration(json::optionalInt(j, "followDurationMicros", reader).value_or(850'000));
    o.predictiveWindow = Duration(json::optionalInt(j, "predictiveWindowMicros", reader).value_or(150'000));
    if (const Json* tilt = json::field(j, "tilt"); tilt != nullptr && tilt->is_object()) {
        o.tilt = Tilt3D::fromJson(*tilt);
    }
    if (const Json* movement = json::field(j, "movement"); movement != nullptr && movement->is_object()) {
        o.movement = ZoomMovement::fromJson(*movement);
    }
    // The constructor applies its clamps to what was read, so a stored dead-zone ratio of 9 comes
    // back as 1.5.
    return ZoomRegion(rect, startTime, duration, zoomLevel, o);
}

// Two regions with the same settings are equal although their ids differ. A field added to the
// class belongs here, and also in copyWith, the JSON functions and the hash.
bool ZoomRegion::operator==(const ZoomRegion& o) const {
    return rect_ == o.rect_ && startTime_ == o.startTime_ && duration_ == o.duration_ && zoomLevel_ == o.zoomLevel_ &&
           enterDuration_ == o.enterDuration_ && exitDuration_ == o.exitDuration_ &&
           rampCurveOverride_ == o.rampCurveOverride_ && manualPanBackload_ == o.manualPanBackload_ &&
           followCursor_ == o.followCursor_ && followMode_ == o.followMode_ && deadzoneRatio_ == o.deadzoneRatio_ &&
           predictiveWindow_ == o.predictiveWindow_ && followDuration_ == o.followDuration_ && tilt_ == o.tilt_ &&
           movement_ == o.movement_;
}

}  // namespace quorvane

// Hashes the fields that equality compares. The id must stay out, or equal regions would get
// different hashes and be lost in hashed containers.
std::size_t std::hash<quorvane::ZoomRegion>::operator()(const quorvane::ZoomRegion& r) const noexcept {
    return quorvane::hashValues(r.rect(), r.startTime().count(), r.duration().count(), r.zoomLevel(),
                                r.enterDuration().count(), r.exitDuration().count(), r.rampCurveOverride(),
                                r.manualPanBackload(), r.followCursor(), static_cast<int>(r.followMode()),
                                r.deadzoneRatio(), r.predictiveWindow().count(), r.followDuration().count(),
                                r.tilt(), r.movement());
}
