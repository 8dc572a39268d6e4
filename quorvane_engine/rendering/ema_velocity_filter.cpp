/*
 * Blends each velocity into the previous output by the time since the last call, which makes
 * results depend on call history until a reset.
 */
#include "quorvane_engine/rendering/ema_velocity_filter.h"

#include <cmath>
#include <cstdlib>

namespace quorvane {

QPointF EmaVelocityFilter::filter(const QPointF& velocity, Duration t) {
    QPointF out = velocity;
    if (lastTime_ && last_) {
        const std::int64_t dt = std::llabs((t - *lastTime_).count());
        if (dt <= 500'000) {
            // A 60 ms gap gives a = 1 - 1/e, about 0.63.
            const double a = 1.0 - std::exp(-(static_cast<double>(dt) / 1e6) / 0.06);
            out = *last_ + (velocity - *last_) * a;
        }
    }
    last_ = out;
    lastTime_ = t;
    return out;
}

void EmaVelocityFilter::reset() {
    last_.reset();
    lastTime_.reset();
}

}  // namespace quorvane
