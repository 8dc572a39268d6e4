/*
 * Turns motion settings between JSON and a record whose values lie within their ranges. One table
 * of keys ties each JSON name to a field, a unit and a range, and reading, writing, clamping and
 * comparing all loop over it. fromJson starts from the defaults, overlays the keys it finds,
 * migrates old defaults, then clamps and logs. The constructor from Fields clamps again silently,
 * so copyWith cannot leave a range either. copyWith and the hash name the fields by hand, so a new
 * field must be added there as well as in the table.
 */
#include "quorvane_engine/state/motion_tuning.h"

#include "quorvane_engine/utils/json_util.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <variant>

#include <QString>

#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

namespace {

using F = MotionTuning::Fields;

// How a key is held: a duration stored in whole milliseconds or microseconds, a real, or
// a count.
enum class Unit { ms, micros, real, count };

// One row of the table. The pointer's type decides how a value is converted and stored, while the
// unit only scales Duration fields, so the two must agree.
struct Key {
    std::string_view name;
    Unit unit;
    std::variant<Duration F::*, double F::*, std::int64_t F::*> member;
    // The allowed range, in the file's unit of the key.
    double min;
    double max;
};

// Ranges are generous around the defaults but rule out what breaks a frame: a zero
// velocity look-back divides by zero; zero or huge integration steps and sample counts
// make a frame fail or take seconds.
constexpr std::array<Key, 15> keys{{
    {"reverseScrubFloorMs", Unit::ms, &F::reverseScrubFloorMs, 0, 10'000},
    {"subStepCapMicros", Unit::micros, &F::subStepCapMicros, 1'000, 100'000},
    {"dtCapMs", Unit::ms, &F::dtCapMs, 1, 1'000},
    {"cursorAtRestPxPerSec", Unit::real, &F::cursorAtRestPxPerSec, 0, 100'000},
    {"cursorVelocityLookbackMs", Unit::ms, &F::cursorVelocityLookbackMs, 1, 1'000},
    {"cursorFeedforwardStrength", Unit::real, &F::cursorFeedforwardStrength, 0, 10},
    {"cursorFeedforwardFadeStartPxPerSec", Unit::real, &F::cursorFeedforwardFadeStartPxPerSec, 0, 100'000},
    {"cursorFeedforwardFullSpeedPxPerSec", Unit::real, &F::cursorFeedforwardFullSpeedPxPerSec, 0, 100'000},
    {"keepInViewEdgeMargin", Unit::real, &F::keepInViewEdgeMargin, 0, 0.49},
    {"sceneBlurExposureMs", Unit::real, &F::sceneBlurExposureMs, 0, 1'000},
    {"sceneBlurMaxTranslation", Unit::real, &F::sceneBlurMaxTranslation, 0, 10'000},
    {"sceneBlurSampleCount", Unit::count, &F::sceneBlurSampleCount, 1, 64},
    {"sceneBlurSpeedCurveExp", Unit::real, &F::sceneBlurSpeedCurveExp, 0, 100},
    {"sceneBlurSpeedCurveRefPx", Unit::real, &F::sceneBlurSpeedCurveRefPx, 0, 100'000},
    {"pauseStabilizeThresholdMs", Unit::ms, &F::pauseStabilizeThresholdMs, 0, 10'000},
}};

// Gives the microseconds in one unit of the key, 1000 for a millisecond key. Real and count keys
// get 1 but never use it.
double unitsPerMicro(Unit unit) { return unit == Unit::ms ? 1000.0 : 1.0; }

// The key's value in the file's unit.
double valueOf(const F& f, const Key& key) {
    return std::visit(
        [&](auto member) -> double {
            using T = std::remove_cvref_t<decltype(f.*member)>;
            if constexpr (std::is_same_v<T, Duration>) {
                // Divides as a real number, so 1500 microseconds under a millisecond key reads as
                // 1.5 and the range check sees the fraction.
                return static_cast<double>((f.*member).count()) / unitsPerMicro(key.unit);
            } else {
                return static_cast<double>(f.*member);
            }
        },
        key.member);
}

// Stores a value given in the file's unit: times and counts are rounded to whole units.
void assign(F& f, const Key& key, double value) {
    std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(f.*member)>;
            if constexpr (std::is_same_v<T, Duration>) {
                // Far beyond any range, but keeps the conversion to microseconds in int64.
                value = std::clamp(value, -1e15, 1e15);
                // Rounds in the file's unit before scaling: 2.6 under a millisecond key becomes 3,
                // stored as 3000 microseconds.
                f.*member = Duration(roundHalfAwayFromZero(value) * static_cast<std::int64_t>(unitsPerMicro(key.unit)));
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                f.*member = roundHalfAwayFromZero(value);
            } else {
                f.*member = value;
            }
        },
        key.member);
}

// Brings every value into its range; returns the names of the keys that were outside.
F clamped(F f, std::vector<std::pair<const Key*, double>>* outside) {
    // Holds the in-class defaults, the source of a replacement for a value that is not a number.
    static const F fallback;
    for (const Key& key : keys) {
        const double v = valueOf(f, key);
        // Must come before the range test: comparisons with NaN are false, so NaN would pass as in
        // range. The default replaces it, and it is not reported in the list.
        if (std::isnan(v)) {
            assign(f, key, valueOf(fallback, key));
            continue;
        }
        // A value in range is left untouched rather than assigned back, because assign would round
        // it: a 1500 microsecond duration under a millisecond key would become 2 ms.
        if (v < key.min || v > key.max) {
            if (outside != nullptr) {
                // Records the value as it was before clamping. The pointer refers to the constant
                // table, so it stays valid after the return.
                outside->emplace_back(&key, v);
            }
            assign(f, key, std::clamp(v, key.min, key.max));
        }
    }
    return f;
}

}  // namespace

// Skips clamping, so a default changed in Fields must lie inside its range in the table.
MotionTuning::MotionTuning() : fields_() {}

MotionTuning::MotionTuning(const Fields& fields) : fields_(clamped(fields, nullptr)) {}

const std::shared_ptr<const MotionTuning>& MotionTuning::defaults() {
    // Built on the first call and shared from then on, which gives callers one stable pointer to
    // compare.
    static const auto instance = std::make_shared<const MotionTuning>();
    return instance;
}

const std::shared_ptr<const MotionTuning>& MotionTuning::withoutFile() {
    // The changes not named here stay empty, so every other field keeps its default.
    static const auto instance =
        std::make_shared<const MotionTuning>(MotionTuning().copyWith({.cursorFeedforwardStrength = 0.25}));
    return instance;
}

// An empty optional keeps the present value. The result passes through the clamping constructor
// without a warning: a requested sample count of 0 becomes 1.
MotionTuning MotionTuning::copyWith(const Changes& c) const {
    Fields f = fields_;
    f.reverseScrubFloorMs = c.reverseScrubFloorMs.value_or(f.reverseScrubFloorMs);
    f.subStepCapMicros = c.subStepCapMicros.value_or(f.subStepCapMicros);
    f.dtCapMs = c.dtCapMs.value_or(f.dtCapMs);
    f.cursorAtRestPxPerSec = c.cursorAtRestPxPerSec.value_or(f.cursorAtRestPxPerSec);
    f.cursorVelocityLookbackMs = c.cursorVelocityLookbackMs.value_or(f.cursorVelocityLookbackMs);
    f.cursorFeedforwardStrength = c.cursorFeedforwardStrength.value_or(f.cursorFeedforwardStrength);
    f.cursorFeedforwardFadeStartPxPerSec =
        c.cursorFeedforwardFadeStartPxPerSec.value_or(f.cursorFeedforwardFadeStartPxPerSec);
    f.cursorFeedforwardFullSpeedPxPerSec =
        c.cursorFeedforwardFullSpeedPxPerSec.value_or(f.cursorFeedforwardFullSpeedPxPerSec);
    f.keepInViewEdgeMargin = c.keepInViewEdgeMargin.value_or(f.keepInViewEdgeMargin);
    f.sceneBlurExposureMs = c.sceneBlurExposureMs.value_or(f.sceneBlurExposureMs);
    f.sceneBlurMaxTranslation = c.sceneBlurMaxTranslation.value_or(f.sceneBlurMaxTranslation);
    f.sceneBlurSampleCount = c.sceneBlurSampleCount.value_or(f.sceneBlurSampleCount);
    f.sceneBlurSpeedCurveExp = c.sceneBlurSpeedCurveExp.value_or(f.sceneBlurSpeedCurveExp);
    f.sceneBlurSpeedCurveRefPx = c.sceneBlurSpeedCurveRefPx.value_or(f.sceneBlurSpeedCurveRefPx);
    f.pauseStabilizeThresholdMs = c.pauseStabilizeThresholdMs.value_or(f.pauseStabilizeThresholdMs);
    return MotionTuning(f);
}

MotionTuning MotionTuning::fromJson(const Json& json) {
    // Without a readable version the file counts as version 1, so both migrations below apply.
    const auto versionNumber = json::real(json, "schemaVersion");
    const std::int64_t version = versionNumber ? roundHalfAwayFromZero(*versionNumber) : 1;

    // Begins with the defaults, so a key that yields no number simply keeps its own.
    Fields f;
    for (const Key& key : keys) {
        if (const auto v = json::real(json, key.name)) {
            assign(f, key, *v);
        }
    }

    // Earlier versions wrote other defaults for the scene blur; a value still at an old
    // default takes the current one.
    if (version < 2) {
        // Only an exact match is migrated: 16 becomes 32, while a chosen 17 stays.
        if (f.sceneBlurExposureMs == 16.0) {
            f.sceneBlurExposureMs = 32.0;
        }
        if (f.sceneBlurMaxTranslation == 60.0) {
            f.sceneBlurMaxTranslation = 64.0;
        }
    }
    // Version 1 files pass through this step too, so an exposure of 80 in one becomes 32 although
    // the step above does not match it.
    if (version < 3) {
        if (f.sceneBlurExposureMs == 80.0) {
            f.sceneBlurExposureMs = 32.0;
        }
        if (f.sceneBlurMaxTranslation == 160.0) {
            f.sceneBlurMaxTranslation = 64.0;
        }
        if (f.sceneBlurSampleCount == 48) {
            f.sceneBlurSampleCount = 21;
        }
    }

    std::vector<std::pair<const Key*, double>> outside;
    // Clamps after migration and after assign has rounded. A dtCapMs of 0.6 is already 1 and
    // raises no warning, while 0.4 has become 0, is reported as 0 and replaced by 1.
    const Fields result = clamped(f, &outside);
    for (const auto& [key, value] : outside) {
        AppLogger::zone(LogZone::ui)
            .warning(QStringLiteral("motion_tuning.json: %1 = %2 is outside %3..%4, using %5")
                         .arg(QString::fromUtf8(key->name.data(), static_cast<int>(key->name.size())))
                         .arg(value)
                         .arg(key->min)
                         .arg(key->max)
                         .arg(valueOf(result, *key)));
    }
    // The constructor's own clamping changes nothing here, since the values are already in range.
    return MotionTuning(result);
}

Json MotionTuning::toJson() const {
    Json j = Json::object();
    // Stamps the current version so that a later read skips the migrations: an exposure set to 80
    // on purpose survives being written and read back.
    j["schemaVersion"] = currentSchemaVersion;
    for (const Key& key : keys) {
        const std::string name(key.name);
        std::visit(
            [&](auto member) {
                using T = std::remove_cvref_t<decltype(fields_.*member)>;
                // The integer division drops a part below the unit: 1500 microseconds under a
                // millisecond key is written as 1.
                if constexpr (std::is_same_v<T, Duration>) {
                    // Whole units, truncated.
                    j[name] = (fields_.*member).count() / static_cast<std::int64_t>(unitsPerMicro(key.unit));
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    j[name] = fields_.*member;
                } else {
                    j[name] = json::realValue(fields_.*member);
                }
            },
            key.member);
    }
    return j;
}

// Compares by content through the key table, so a field without a row there would not count. NaN
// cannot upset this, as the constructor has replaced it.
bool MotionTuning::operator==(const MotionTuning& other) const {
    for (const Key& key : keys) {
        if (valueOf(fields_, key) != valueOf(other.fields_, key)) {
            return false;
        }
    }
    return true;
}

}  // namespace quorvane

// Covers the same fields as the key table. A field hashed here but missing from the table could
// give equal tunings different hashes.
std::size_t std::hash<quorvane::MotionTuning>::operator()(const quorvane::MotionTuning& t) const noexcept {
    const auto& f = t.fields();
    return quorvane::hashValues(f.reverseScrubFloorMs.count(), f.subStepCapMicros.count(), f.dtCapMs.count(),
                                f.cursorAtRestPxPerSec, f.cursorVelocityLookbackMs.count(),
                                f.cursorFeedforwardStrength, f.cursorFeedforwardFadeStartPxPerSec,
                                f.cursorFeedforwardFullSpeedPxPerSec, f.keepInViewEdgeMargin, f.sceneBlurExposureMs,
                                f.sceneBlurMaxTranslation, f.sceneBlurSampleCount, f.sceneBlurSpeedCurveExp,
                                f.sceneBlurSpeedCurveRefPx, f.pauseStabilizeThresholdMs.count());
}
