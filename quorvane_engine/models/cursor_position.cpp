/*
 * Converts one cursor sample to and from a JSON object, and to text for diagnostics. Reading
 * checks each value's type before using it and builds the sample last, so a failed check leaves no
 * half-read sample. Coordinates and time are mandatory, while the click flag and the state have
 * defaults.
 */
#include "quorvane_engine/models/cursor_position.h"

#include "quorvane_engine/utils/json_util.h"

#include "quorvane_engine/models/clip_slice.h"

#include <sstream>

namespace quorvane {

Json CursorPosition::toJson() const {
    Json j = Json::object();
    j["x"] = json::realValue(x_);
    j["y"] = json::realValue(y_);
    j["timestampMicros"] = timestampMicros_;
    j["isClicked"] = isClicked_;
    j["state"] = std::string(CursorStateWire::wireName(state_));
    return j;
}

namespace {

double requiredNumber(const Json& j, const char* key) {
    const Json* v = json::field(j, key);
    if (v == nullptr || v->is_null()) {
        throw FormatException(std::string("Cursor sample lacks \"") + key + "\"");
    }
    // Integers count as numbers too, so an x of 12 is accepted and read as 12.0.
    if (!v->is_number()) {
        throw FormatException(std::string("Cursor sample \"") + key + "\" is not a number");
    }
    return v->get<double>();
}

}  // namespace

CursorPosition CursorPosition::fromJson(const Json& j) {
    if (!j.is_object()) {
        throw FormatException("Cursor sample is not an object");
    }
    const double x = requiredNumber(j, "x");
    const double y = requiredNumber(j, "y");

    const Json* t = json::field(j, "timestampMicros");
    if (t == nullptr || t->is_null()) {
        throw FormatException("Cursor sample lacks \"timestampMicros\"");
    }
    // Going through requiredNumber would turn the time into a double, which holds every whole
    // number exactly only up to 2^53, while the field has 64 bits.
    const auto timestamp = json::asStrictInt(t);
    if (!timestamp) {
        throw FormatException("Cursor sample \"timestampMicros\" is not an integer");
    }

    bool clicked = false;
    if (const Json* c = json::field(j, "isClicked"); c != nullptr && !c->is_null()) {
        // Null counts as absent and leaves false, but a 0 or 1 is rejected.
        if (!c->is_boolean()) {
            throw FormatException("Cursor sample \"isClicked\" is not a boolean");
        }
        clicked = c->get<bool>();
    }

    CursorState state = CursorState::arrow;
    if (const Json* s = json::field(j, "state"); s != nullptr && !s->is_null()) {
        if (!s->is_string()) {
            throw FormatException("Cursor sample \"state\" is not a string");
        }
        state = CursorStateWire::fromWireName(s->get_ref<const std::string&>());
    }
    return CursorPosition(x, y, *timestamp, clicked, state);
}

std::string CursorPosition::toString() const {
    std::ostringstream out;
    // The stream's default precision keeps six significant digits, so an x of 1234.5678 prints as
    // 1234.57; use toJson where the value must be read back.
    out << "CursorPosition(x: " << x_ << ", y: " << y_ << ", timestamp: " << timestampMicros_
        << ", clicked: " << (isClicked_ ? "true" : "false") << ", state: " << CursorStateWire::wireName(state_)
        << ")";
    return out.str();
}

}  // namespace quorvane
