#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QTimer>

#include "vantlo/state/ui_clock.h"

namespace vantlo {

// Drives a widget's animations once per display frame while any of them runs; times come
// from a UiClock so that tests can step them.
class FrameTicker : public QObject {
public:
    // onTick returns whether another frame is wanted.
    FrameTicker(std::shared_ptr<UiClock> clock, std::function<bool()> onTick, QObject* parent = nullptr);

    double nowMs() const;
    // Asks for frames until onTick says it is done.
    void request();
    void stop() { timer_.stop(); }
    bool active() const { return timer_.isActive(); }
    // One frame now (tests step the fake clock and call this).
    void tick();
    const std::shared_ptr<UiClock>& clock() const { return clock_; }

private:
    std::shared_ptr<UiClock> clock_;
    std::function<bool()> onTick_;
    QTimer timer_;
};

}  // namespace vantlo
