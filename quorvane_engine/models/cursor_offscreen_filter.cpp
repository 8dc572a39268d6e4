#include "quorvane_engine/models/cursor_offscreen_filter.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

namespace quorvane {

namespace {

// X11 and the Wayland protocols carry pointer coordinates as signed 16-bit numbers at most.
constexpr double maxScreenCoordinate = 32767.0;
// A screen smaller than this is rare; the estimate of the screen never goes below it, so
// that a pointer that stayed in one small part of the screen may still visit the rest.
constexpr double minScreenWidth = 1920.0;
constexpr double minScreenHeight = 1080.0;
constexpr double outerShare = 0.01;

bool representable(const CursorPosition& s) {
    return std::abs(s.x()) <= maxScreenCoordinate && std::abs(s.y()) <= maxScreenCoordinate;
}

// The span [lo, hi] holding all but the outermost share of the values on each side, with 0.
std::pair<double, double> coreSpan(std::vector<double> values) {
    if (values.empty()) {
        return {0.0, 0.0};
    }
    const auto skip = static_cast<std::size_t>(std::floor(static_cast<double>(values.size()) * outerShare));
    const auto lo = values.begin() + static_cast<std::ptrdiff_t>(skip);
    const auto hi = values.end() - 1 - static_cast<std::ptrdiff_t>(skip);
    std::nth_element(values.begin(), lo, values.end());
    const double low = *lo;
    std::nth_element(values.begin(), hi, values.end());
    return {std::min(0.0, low), std::max(0.0, *hi)};
}

}  // namespace

std::size_t dropOffscreenCursorSamples(std::vector<CursorPosition>& samples, std::optional<QSizeF> recordedArea) {
    const std::size_t before = samples.size();
    std::erase_if(samples, [](const CursorPosition& s) { return !representable(s); });

    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
    if (recordedArea && recordedArea->width() > 0 && recordedArea->height() > 0) {
        right = recordedArea->width();
        bottom = recordedArea->height();
    } else {
        std::vector<double> xs;
        std::vector<double> ys;
        xs.reserve(samples.size());
        ys.reserve(samples.size());
        for (const CursorPosition& s : samples) {
            xs.push_back(s.x());
            ys.push_back(s.y());
        }
        std::tie(left, right) = coreSpan(std::move(xs));
        std::tie(top, bottom) = coreSpan(std::move(ys));
    }
    const double screenWidth = std::max(right - left, minScreenWidth);
    const double screenHeight = std::max(bottom - top, minScreenHeight);
    std::erase_if(samples, [&](const CursorPosition& s) {
        return s.x() < left - screenWidth || s.x() > right + screenWidth || s.y() < top - screenHeight ||
               s.y() > bottom + screenHeight;
    });
    return before - samples.size();
}

}  // namespace quorvane
