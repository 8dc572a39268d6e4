/*
 * Saves, reads and hashes a set of look fields through one visitor, forEachLookField, which
 * supplies each field's key and value. Overloads of valueToJson, readValue and hashOf then pick
 * the treatment by the field's type. Reading changes an existing LookFields in place: what the
 * document does not usably supply keeps the value it had, and four blur amounts are clamped at the
 * end.
 */
#include "quorvane_engine/models/look_fields.h"

#include "quorvane_engine/utils/json_util.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

namespace {

// The argument only selects the overload; its value is unused. An enum type newly used as a look
// field needs its own line here.
constexpr const auto& namesOf(CursorStyle) { return cursorStyleNames; }
constexpr const auto& namesOf(CursorClickEffect) { return cursorClickEffectNames; }
constexpr const auto& namesOf(OutputAspect) { return outputAspectNames; }

Json valueToJson(double v) { return json::realValue(v); }
Json valueToJson(bool v) { return Json(v); }
Json valueToJson(Duration v) { return Json(static_cast<std::int64_t>(v.count())); }
template <typename E>
    requires std::is_enum_v<E>
Json valueToJson(E v) {
    return namesOf(v).nameString(v);
}
// A class used as a field needs toJson, a static fromJson and a std::hash specialisation. Duration
// does not come this way, since a plain overload is preferred to a template that matches equally
// well.
template <typename T>
    requires std::is_class_v<T>
Json valueToJson(const T& v) {
    return v.toJson();
}

// A section is taken whole from its own reader or not at all.
template <typename T>
void readSection(const Json& document, const char* key, T& target) {
    const Json* v = json::field(document, key);
    // A missing section, or one that is not an object, leaves target as it is without a warning.
    if (v == nullptr || !v->is_object()) {
        return;
    }
    // The section keeps its value and nothing else of the file is affected; said aloud, since
    // the next save writes that value over what the file held.
    const auto unreadable = [key](const std::optional<QString>& error) {
        AppLogger::ui().warning(QStringLiteral("EditorProjectState: section \"%1\" unreadable, using its defaults")
                                    .arg(QString::fromUtf8(key)),
                                error);
    };
    try {
        // fromJson finishes before the assignment begins, so when it throws, target still holds
        // its earlier value.
        target = T::fromJson(*v);
    } catch (const std::exception& e) {
        unreadable(QString::fromUtf8(e.what()));
    } catch (...) {
        unreadable(std::nullopt);
    }
}

void readValue(const Json& document, const char* key, double& target) {
    if (const auto v = json::real(document, key)) target = *v;
}
void readValue(const Json& document, const char* key, bool& target) {
    if (const auto v = json::boolean(document, key)) target = *v;
}
// Microseconds, and only as a JSON integer.
void readValue(const Json& document, const char* key, Duration& target) {
    if (const auto v = json::strictInt(document, key)) target = Duration(*v);
}
template <typename E>
    requires std::is_enum_v<E>
void readValue(const Json& document, const char* key, E& target) {
    if (const auto name = json::string(document, key)) {
        // A name the enum does not know leaves the present value alone instead of choosing a fixed
        // fallback.
        if (const auto value = namesOf(target).tryFromName(*name)) target = *value;
    }
}
template <typename T>
    requires std::is_class_v<T>
void readValue(const Json& document, const char* key, T& target) {
    readSection(document, key, target);
}

// Clamping that leaves NaN at the lower bound rather than passing it through.
double clampAmount(double v, double lo, double hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

// 0.0 and -0.0 compare equal, so they must hash alike.
std::size_t hashOf(double v) { return std::hash<double>{}(v == 0.0 ? 0.0 : v); }
std::size_t hashOf(bool v) { return std::hash<bool>{}(v); }
std::size_t hashOf(Duration v) { return std::hash<Duration::rep>{}(v.count()); }
template <typename E>
    requires std::is_enum_v<E>
std::size_t hashOf(E v) {
    return std::hash<int>{}(static_cast<int>(v));
}
template <typename T>
    requires std::is_class_v<T>
std::size_t hashOf(const T& v) {
    return std::hash<T>{}(v);
}

}  // namespace

Json lookFieldsToJson(const LookFields& look) {
    Json j = Json::object();
    // Writing and reading take their keys from the same visitor, so a renamed key changes in both
    // at once.
    forEachLookField(look, [&](const char* key, const auto& value) { j[key] = valueToJson(value); });
    return j;
}

void readLookFields(const Json& document, LookFields& look) {
    forEachLookField(look, [&](const char* key, auto& value) { readValue(document, key, value); });
    // Runs after all fields are read and also covers values the document left untouched. A
    // motionBlur of 0.8 becomes 0.5, and NaN becomes 0.0.
    look.motionBlur = clampAmount(look.motionBlur, 0.0, 0.5);
    look.cursorMovementBlur = clampAmount(look.cursorMovementBlur, 0.0, 1.0);
    look.screenMovementBlur = clampAmount(look.screenMovementBlur, 0.0, 1.0);
    look.screenZoomBlur = clampAmount(look.screenZoomBlur, 0.0, 1.0);
}

std::size_t hashLookFields(const LookFields& look) {
    std::size_t seed = 0;
    // Visits the same fields as the JSON functions, so a field added to the visitor enters the
    // hash too.
    forEachLookField(look, [&](const char*, const auto& value) { hashCombine(seed, hashOf(value)); });
    return seed;
}

}  // namespace quorvane
