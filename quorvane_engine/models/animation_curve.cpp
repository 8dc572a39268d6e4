/*
 * Stores a curve as a JSON object whose "type" text tells the kinds apart: each kind's toJson
 * writes its own tag, and AnimationCurve::fromJson picks the kind by it, so the texts on both
 * sides must match.
 */
#include "quorvane_engine/models/animation_curve.h"

#include "quorvane_engine/utils/json_util.h"

#include "quorvane_engine/models/json_read.h"

namespace quorvane {

Json PresetCurve::toJson() const {
    Json j = Json::object();
    j["type"] = "preset";
    j["presetId"] = presetId_;
    return j;
}

Json CubicBezierCurve::toJson() const {
    Json j = Json::object();
    j["type"] = "bezier";
    j["x1"] = json::realValue(x1_);
    j["y1"] = json::realValue(y1_);
    j["x2"] = json::realValue(x2_);
    j["y2"] = json::realValue(y2_);
    return j;
}

Json AnimationCurve::toJson() const {
    // The kind held supplies its own tag, so a further kind needs a toJson of its own and a branch
    // in fromJson.
    return std::visit([](const auto& curve) { return curve.toJson(); }, kind_);
}

AnimationCurve AnimationCurve::fromJson(const Json& j) {
    constexpr const char* reader = "AnimationCurve.fromJson";
    if (!j.is_object()) {
        throw FormatException("AnimationCurve.fromJson: a curve must be an object");
    }
    const auto type = json::optionalString(j, "type", reader);
    // An absent type equals neither text and ends at the last throw.
    if (type == "preset") {
        return PresetCurve(json::requireString(j, "presetId", reader));
    }
    if (type == "bezier") {
        return CubicBezierCurve(json::requireReal(j, "x1", reader), json::requireReal(j, "y1", reader),
                                json::requireReal(j, "x2", reader), json::requireReal(j, "y2", reader));
    }
    throw FormatException("Unknown AnimationCurve type: " + type.value_or("null"));
}

}  // namespace quorvane
