#pragma once

#include <QPointF>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

// One place where the cursor rests (for at least half a second) or a button is pressed
// while it moves; a press has start == end.
struct CursorSettle {
    Duration start;
    Duration end;
    QPointF point;

    bool operator==(const CursorSettle&) const = default;
};

// The settles of one recording in ascending time, which the zoom camera's smart follow
// aims at. Plans are cached process-wide, one per recording, and rebuilt when samples are
// added or another radius is asked for.
class CursorSettlePlan {
public:
    static std::shared_ptr<const CursorSettlePlan> of(const CursorRecording& recording, double radius);

    // The detection itself, uncached.
    static std::vector<CursorSettle> detect(const std::vector<CursorPosition>& samples, double radius);

    CursorSettlePlan(std::vector<CursorSettle> settles, std::uint64_t version, double radius)
        : settles_(std::move(settles)), version_(version), radius_(radius) {}

    const std::vector<CursorSettle>& settles() const { return settles_; }
    std::uint64_t version() const { return version_; }
    double radius() const { return radius_; }

    // The settle in progress at q, or the next one when it begins within horizon µs and not
    // after limit.
    std::optional<CursorSettle> destinationAt(Duration q, Duration horizon,
                                              std::optional<Duration> limit = std::nullopt) const;

private:
    std::vector<CursorSettle> settles_;
    std::uint64_t version_;
    double radius_;
};

}  // namespace quorvane
