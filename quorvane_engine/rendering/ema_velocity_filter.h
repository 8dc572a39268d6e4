#pragma once

#include <QPointF>

#include <cstdint>
#include <optional>

#include "quorvane_engine/utils/duration.h"

namespace quorvane {

// Exponential smoothing of the cursor velocity with a 60 ms time constant over time gaps
// of up to half a second; after a longer gap the input passes unchanged. One belongs to
// each scene pass builder, which resets it whenever it snaps.
class EmaVelocityFilter {
public:
    QPointF filter(const QPointF& velocity, Duration t);
    void reset();

private:
    std::optional<QPointF> last_;
    std::optional<Duration> lastTime_;
};

}  // namespace quorvane
