#include "quorvane_engine/rendering/cursor_settle_plan.h"

#include <algorithm>
#include <cmath>

#include "quorvane_engine/rendering/cursor_sampling.h"
#include "quorvane_engine/rendering/cursor_track_cache.h"

namespace quorvane {

namespace {

constexpr std::int64_t minRest = 500'000;
// A press scan looks this far ahead before clustering starts again.
constexpr std::int64_t pressScanSpan = 8'000;

}  // namespace

std::shared_ptr<const CursorSettlePlan> CursorSettlePlan::of(const CursorRecording& recording, double radius) {
    static CursorTrackCache<CursorSettlePlan> cache;
    return cache.get(
        recording, [radius](const CursorSettlePlan& plan) { return plan.radius() == radius; },
        [&] {
            return std::make_shared<const CursorSettlePlan>(detect(recording.positions(), radius), recording.version(),
                                                            radius);
        });
}

std::vector<CursorSettle> CursorSettlePlan::detect(const std::vector<CursorPosition>& s, double radius) {
    // hypot(dx, dy) <= radius, which a long take asks millions of times: the squares answer
    // all but the distances within a hair of the radius, which hypot decides as before.
    const double r2 = radius * radius;
    const bool squares = std::isfinite(r2);
    const auto within = [radius, squares, inside = r2 * (1 - 1e-9), outside = r2 * (1 + 1e-9)](double dx, double dy) {
        if (squares) {
            const double d2 = dx * dx + dy * dy;
            if (d2 <= inside) return true;
            if (d2 > outside) return false;
        }
        return std::hypot(dx, dy) <= radius;
    };
    std::vector<CursorSettle> settles;
    const std::size_t n = s.size();
    bool pressed = n > 0 && s[0].isClicked();
    std::size_t i = 0;
    while (i < n) {
        double sumX = s[i].x();
        double sumY = s[i].y();
        double count = 1.0;
        std::size_t j = i;
        while (j + 1 < n && within(s[j + 1].x() - sumX / count, s[j + 1].y() - sumY / count)) {
            sumX += s[j + 1].x();
            sumY += s[j + 1].y();
            count += 1.0;
            ++j;
        }
        // No sample arrives while the pointer stands still: a long gap after the cluster is
        // part of the rest, up to where the held path starts to glide on.
        std::int64_t restEnd = s[j].timestampMicros();
        if (j + 1 < n && s[j + 1].timestampMicros() - restEnd > maxCursorInterpolationGap.count()) {
            restEnd = s[j + 1].timestampMicros() - maxCursorInterpolationGap.count();
        }
        if (restEnd - s[i].timestampMicros() >= minRest) {
            settles.push_back({Duration(s[i].timestampMicros()), Duration(restEnd), QPointF(sumX / count, sumY / count)});
            pressed = s[j].isClicked();
            i = j + 1;
            continue;
        }
        std::size_t k = i;
        do {
            if (s[k].isClicked() && !pressed) {
                settles.push_back({Duration(s[k].timestampMicros()), Duration(s[k].timestampMicros()),
                                   QPointF(s[k].x(), s[k].y())});
            }
            pressed = s[k].isClicked();
            ++k;
        } while (k < n && s[k].timestampMicros() - s[i].timestampMicros() < pressScanSpan);
        i = k;
    }
    return settles;
}

std::optional<CursorSettle> CursorSettlePlan::destinationAt(Duration q, Duration horizon,
                                                            std::optional<Duration> limit) const {
    const auto it = std::lower_bound(settles_.begin(), settles_.end(), q,
                                     [](const CursorSettle& s, Duration v) { return s.end < v; });
    if (it == settles_.end()) {
        return std::nullopt;
    }
    if (q >= it->start) {
        return *it;
    }
    if (it->start - q <= horizon && (!limit || it->start <= *limit)) {
        return *it;
    }
    return std::nullopt;
}

}  // namespace quorvane
