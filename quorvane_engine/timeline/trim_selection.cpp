/*
 * Orders two media times and then limits each to 0..duration.
 */
#include "quorvane_engine/timeline/trim_selection.h"

#include <algorithm>

namespace quorvane {

namespace {

Duration clampToMedia(Duration t, Duration duration) {
    if (t < Duration(0)) {
        return Duration(0);
    }
    return t > duration ? duration : t;
}

}  // namespace

// With a duration of 600, the times 900 and -50 become 0 and 600.
TrimSelection::TrimSelection(Duration start, Duration end, Duration duration)
    : start_(clampToMedia(std::min(start, end), duration)), end_(clampToMedia(std::max(start, end), duration)) {}

}  // namespace quorvane
