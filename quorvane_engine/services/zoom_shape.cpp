/*
 * Keeps one fixed zoom template per kind of press and works out how long a zoom holds for a press
 * of given length.
 */
#include "quorvane_engine/services/zoom_shape.h"

#include <algorithm>

namespace quorvane {

namespace {
using std::chrono::milliseconds;
constexpr Duration kMaxGrownHold = std::chrono::seconds(6);

constexpr ZoomShape kClick{1.5, milliseconds(500), milliseconds(1800), milliseconds(500), true, false, false};
constexpr ZoomShape kTextEntry{1.8, milliseconds(500), milliseconds(2600), milliseconds(600), false, false, false};
constexpr ZoomShape kDrag{1.4, milliseconds(450), milliseconds(800), milliseconds(500), true, true, false};
constexpr ZoomShape kTextSelection{1.7, milliseconds(450), milliseconds(700), milliseconds(500), false, true, true};
}  // namespace

const ZoomShape& ZoomShape::forKind(InteractionKind kind) {
    switch (kind) {
    case InteractionKind::textEntry: return kTextEntry;
    case InteractionKind::drag: return kDrag;
    case InteractionKind::textSelection: return kTextSelection;
    // Click shares the final return with any value outside the listed kinds.
    case InteractionKind::click: break;
    }
    return kClick;
}

Duration ZoomShape::effectiveHold(Duration gesture) const {
    if (!holdGrows_) return holdDuration_;
    // A 2 s drag holds 0.8 + 2 = 2.8 s; a 10 s drag would reach 10.8 s and is cut to 6 s.
    return std::min(holdDuration_ + gesture, kMaxGrownHold);
}

}  // namespace quorvane
