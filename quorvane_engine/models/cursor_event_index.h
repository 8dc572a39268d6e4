#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QPointF>

#include "quorvane_engine/models/cursor_position.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

// One button press: its time and where the cursor was.
struct CursorClickEvent {
    std::int64_t timestampMicros;
    QPointF position;
};

// The button presses and releases of one list of samples, for logarithmic lookups by time.
// Built once from the samples and never changed.
class CursorEventIndex {
public:
    CursorEventIndex() = default;
    explicit CursorEventIndex(const std::vector<CursorPosition>& samples);

    // The latest press at or before t.
    std::optional<CursorClickEvent> lastClickAtOrBefore(std::int64_t tMicros) const;
    // The latest release at or before t.
    std::optional<std::int64_t> lastReleaseAtOrBefore(std::int64_t tMicros) const;
    // The press times, ascending.
    const std::vector<Duration>& clickTimes() const { return clickTimes_; }

    const std::vector<std::int64_t>& pressTimes() const { return pressTimes_; }
    const std::vector<std::int64_t>& releaseTimes() const { return releaseTimes_; }

private:
    std::vector<std::int64_t> pressTimes_;
    std::vector<QPointF> pressPositions_;
    std::vector<std::int64_t> releaseTimes_;
    std::vector<Duration> clickTimes_;
};

}  // namespace quorvane
