#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QImage>
#include <QTimer>

#include "host/player/video_player.h"
#include "toolkit/texture_registry.h"

namespace host {

// A timer at the display's refresh.
class DisplayLink {
public:
    virtual ~DisplayLink() = default;
    virtual bool running() const = 0;
    virtual void setRunning(bool running) = 0;
    // Seconds between refreshes.
    virtual double duration() const = 0;
};

using DisplayLinkFactory = std::function<std::unique_ptr<DisplayLink>(std::function<void()> callback)>;

// A precise Qt timer at 1 / the primary screen's refresh rate (60 Hz without a screen).
class TimerDisplayLink : public DisplayLink {
public:
    explicit TimerDisplayLink(std::function<void()> callback);
    bool running() const override { return timer_.isActive(); }
    void setRunning(bool running) override;
    double duration() const override { return duration_; }

private:
    QTimer timer_;
    double duration_;
};

DisplayLinkFactory defaultDisplayLinkFactory();

// Tells the texture's painters, once per display refresh, that a new frame waits.
class FrameUpdater {
public:
    explicit FrameUpdater(toolkit::TextureRegistry* registry) : registry_(registry) {}

    void setTextureIdentifier(std::int64_t id) { textureIdentifier_ = id; }
    std::int64_t textureIdentifier() const { return textureIdentifier_; }
    void setDisplayLink(DisplayLink* link) { displayLink_ = link; }
    double frameDuration() const { return frameDuration_; }
    toolkit::TextureRegistry* registry() const { return registry_; }

    void displayLinkFired();

private:
    std::int64_t textureIdentifier_ = 0;
    toolkit::TextureRegistry* registry_;
    DisplayLink* displayLink_ = nullptr;
    double frameDuration_ = 0.0;
};

// The texture path: the painting widget pulls the frame due at the next display refresh
// through copyPixelBuffer(), paced by a display link that runs while the player plays or
// owes a picture after a seek. Also knows how far its clock runs ahead of the picture last
// handed out (displayLatencyMicros).
class TextureBasedVideoPlayer : public VideoPlayer, public toolkit::Texture {
public:
    TextureBasedVideoPlayer(const QString& url, const PlayerFactory& factory, std::unique_ptr<FrameUpdater> updater,
                            const DisplayLinkFactory& displayLinkFactory);
    ~TextureBasedVideoPlayer() override;

    void setTextureIdentifier(std::int64_t id);

    QImage copyPixelBuffer() override;
    void onTextureUnregistered() override;

    void seekTo(std::int64_t ms, std::function<void()> completion) override;
    void dispose() override;

    std::optional<std::int64_t> displayLatencyMicros() const;
    // Microseconds the clock runs ahead of the presented picture, never negative; none
    // when either time is unknown (kNoTime).
    static std::optional<std::int64_t> latencyMicros(std::int64_t current, std::int64_t presented);

    std::int64_t lastPresentedItemTime() const { return lastPresentedItemTime_.load(); }
    void setLastPresentedItemTime(std::int64_t micros) { lastPresentedItemTime_.store(micros); }

    // What the pacing sees, for tests.
    bool displayLinkRunning() const { return displayLink_ && displayLink_->running(); }
    bool waitingForFrame() const { return waitingForFrame_; }
    bool selfRefresh() const { return selfRefresh_; }
    int framesCount() const { return framesCount_; }
    double latestDuration() const { return latestDuration_; }
    FrameUpdater& frameUpdater() { return *frameUpdater_; }

protected:
    void updatePlayingState() override;

private:
    void expectFrame();

    std::unique_ptr<FrameUpdater> frameUpdater_;
    std::unique_ptr<DisplayLink> displayLink_;
    QImage latestPixelBuffer_;
    std::uint64_t latestSequence_ = 0;
    double targetTime_ = 0.0;
    bool selfRefresh_ = true;
    double startTime_ = 0.0;
    int framesCount_ = 0;
    double latestDuration_ = 0.0;
    bool waitingForFrame_ = false;
    // Item time in microseconds of the last picture handed out; kNoTime before the first.
    std::atomic<std::int64_t> lastPresentedItemTime_{kNoTime};
    bool layerTornDown_ = false;
};

}  // namespace host
