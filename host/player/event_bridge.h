#pragma once

#include <memory>
#include <string>

#include "host/player/video_player.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/event_channel.h"

namespace host {

// Sends a player's callbacks as events on its event channel. Events made while nobody
// listens wait, in order, for the next listener; a cancelled listener's events are
// dropped until another arrives.
class EventBridge : public VideoEventListener {
public:
    EventBridge(toolkit::BinaryMessenger& messenger, std::string channelName);
    ~EventBridge() override;

    void videoPlayerDidInitializeWithDuration(std::int64_t durationMs, double width, double height) override;
    void videoPlayerDidErrorWithMessage(const std::string& message) override;
    void videoPlayerDidComplete() override;
    void videoPlayerDidStartBuffering() override;
    void videoPlayerDidEndBuffering() override;
    void videoPlayerDidUpdateBufferRegions(const std::vector<std::pair<std::int64_t, std::int64_t>>& regions) override;
    void videoPlayerDidSetPlaying(bool playing) override;
    void videoPlayerWasDisposed() override;

private:
    struct State;
    void send(toolkit::EncodableValue event);
    void sendError(const std::string& message);

    toolkit::EventChannel channel_;
    std::shared_ptr<State> state_;
};

}  // namespace host
