/*
 * Adds fades to the placement lookup: regions are merged into runs, a time inside a region takes
 * its placement with the run's fade-in, and a time shortly after a run takes the run's last
 * placement with a falling value. Everything is worked out again from the region list on each
 * call. Because a fade belongs to the run, a touching neighbour glides without fading in again.
 */
#include "quorvane_engine/rendering/camera_overlay_render.h"

#include <algorithm>

#include "quorvane_engine/models/cubic.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

std::vector<CameraRenderResolver::Run> CameraRenderResolver::mergedRuns(const std::vector<CameraRegion>& regions) {
    std::vector<const CameraRegion*> sorted;
    sorted.reserve(regions.size());
    for (const CameraRegion& r : regions) sorted.push_back(&r);
    // Pointers are sorted so that the caller's list keeps its order, which placementAt uses to
    // settle ties.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CameraRegion* a, const CameraRegion* b) { return a->startTime() < b->startTime(); });
    std::vector<Run> runs;
    for (const CameraRegion* r : sorted) {
        if (!runs.empty() && runs.back().end + CameraPlacementResolver::touchTolerance >= r->startTime()) {
            // The larger end is kept because a shorter region can lie inside a longer one: 0 to 10
            // s followed by 2 to 3 s stays 0 to 10 s.
            runs.back().end = std::max(runs.back().end, r->endTime());
        } else {
            runs.push_back(Run{r->startTime(), r->endTime()});
        }
    }
    return runs;
}

const CameraRenderResolver::Run* CameraRenderResolver::runContaining(const std::vector<Run>& runs, Duration t) {
    for (const Run& run : runs) {
        if (run.start <= t && t < run.end) return &run;
    }
    return nullptr;
}

double CameraRenderResolver::appear(Duration elapsed) {
    const double p = std::clamp(static_cast<double>(elapsed.count()) / fadeDuration.count(), 0.0, 1.0);
    return p >= 1.0 ? 1.0 : curves::easeOutCubic.transform(p);
}

double CameraRenderResolver::vanish(Duration elapsed) {
    const double q =
        std::clamp(1.0 - std::clamp(static_cast<double>(elapsed.count()) / fadeDuration.count(), 0.0, 1.0), 0.0, 1.0);
    // The ease-in curve is walked backwards: 70 ms after the end q is 0.75, and it reaches 0 at
    // 280 ms.
    return curves::easeInCubic.transform(q);
}

std::optional<CameraRenderState> CameraRenderResolver::renderAt(Duration t, const std::vector<CameraRegion>& regions) {
    if (regions.empty()) return std::nullopt;
    const std::vector<Run> runs = mergedRuns(regions);

    if (const auto placement = CameraPlacementResolver::placementAt(t, regions)) {
        const Run* run = runContaining(runs, t);
        const double a = run != nullptr && run->start > Duration::zero() ? appear(t - run->start) : 1.0;
        return CameraRenderState{*placement, a};
    }

    const Run* ended = nullptr;
    for (const Run& run : runs) {
        if (run.end > t) break;
        ended = &run;
    }
    if (ended == nullptr) return std::nullopt;
    const Duration elapsed = t - ended->end;
    if (elapsed < Duration::zero() || elapsed >= fadeDuration) return std::nullopt;
    // One microsecond before the end, since a run does not contain its own end.
    const auto last = CameraPlacementResolver::placementAt(ended->end - Duration(1), regions);
    if (!last) return std::nullopt;
    return CameraRenderState{*last, vanish(elapsed)};
}

CameraRegion cameraSeedRegion(Duration duration, double centerX, double centerY) {
    const Duration d = duration > Duration::zero() ? duration : millis(1);
    return CameraRegion(Duration::zero(), d, centerX, centerY, 0.22);
}

}  // namespace quorvane

std::size_t std::hash<quorvane::CameraRenderState>::operator()(const quorvane::CameraRenderState& s) const noexcept {
    return quorvane::hashValues(s.placement, s.appear);
}
