#pragma once

#include <cstdint>
#include <string>

#include "quorvane_engine/models/cursor_state.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// One recorded cursor sample. Samples are records of the event stream and the sidecar:
// they have no value equality.
class CursorPosition {
public:
    CursorPosition(double x, double y, std::int64_t timestampMicros, bool isClicked = false,
                   CursorState state = CursorState::arrow)
        : x_(x), y_(y), timestampMicros_(timestampMicros), isClicked_(isClicked), state_(state) {}

    double x() const { return x_; }
    double y() const { return y_; }
    std::int64_t timestampMicros() const { return timestampMicros_; }
    bool isClicked() const { return isClicked_; }
    CursorState state() const { return state_; }

    // The same sample at another time (used when a loaded sidecar is rebased).
    CursorPosition withTimestamp(std::int64_t timestampMicros) const {
        return CursorPosition(x_, y_, timestampMicros, isClicked_, state_);
    }

    // "x", "y", "timestampMicros", "isClicked", "state", in this order.
    Json toJson() const;
    // Throws FormatException when x, y or timestampMicros is missing, or any known key
    // holds a value of the wrong type.
    static CursorPosition fromJson(const Json& json);

    // Diagnostic text form.
    std::string toString() const;

private:
    double x_;
    double y_;
    std::int64_t timestampMicros_;
    bool isClicked_;
    CursorState state_;
};

}  // namespace quorvane
