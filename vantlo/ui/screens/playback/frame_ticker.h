#pragma once

#include <functional>
#include <memory>

#include <QTimer>

namespace vantlo {

// Calls its tick function once per display frame while started.
class PlaybackTicker {
public:
    virtual ~PlaybackTicker() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

using FrameTickerFactory = std::function<std::unique_ptr<PlaybackTicker>(std::function<void()> onTick)>;

// The running program's ticker: a precise 16 ms timer on the UI thread.
class QtFrameTicker final : public PlaybackTicker {
public:
    explicit QtFrameTicker(std::function<void()> onTick) : onTick_(std::move(onTick)) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(16);
        QObject::connect(&timer_, &QTimer::timeout, [this] { onTick_(); });
    }
    void start() override {
        if (!timer_.isActive()) timer_.start();
    }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

    static FrameTickerFactory factory() {
        return [](std::function<void()> onTick) { return std::make_unique<QtFrameTicker>(std::move(onTick)); };
    }

private:
    QTimer timer_;
    std::function<void()> onTick_;
};

}  // namespace vantlo
