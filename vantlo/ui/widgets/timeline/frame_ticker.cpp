/*
 * Runs a 16 ms timer while frames are wanted: request() starts it, and each timeout calls tick(),
 * which stops it once onTick_ is empty or returns false.
 */
#include "vantlo/ui/widgets/timeline/frame_ticker.h"

namespace vantlo {

FrameTicker::FrameTicker(std::shared_ptr<UiClock> clock, std::function<bool()> onTick, QObject* parent)
    : QObject(parent), clock_(clock ? std::move(clock) : UiClock::system()), onTick_(std::move(onTick)) {
    timer_.setInterval(16);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

double FrameTicker::nowMs() const {
    using namespace std::chrono;
    return duration<double, std::milli>(clock_->now().time_since_epoch()).count();
}

void FrameTicker::request() {
    // A running timer is left alone, since start() would restart the interval and delay the frame.
    if (!timer_.isActive()) {
        timer_.start();
    }
}

void FrameTicker::tick() {
    if (!onTick_ || !onTick_()) {
        timer_.stop();
    }
}

}  // namespace vantlo
