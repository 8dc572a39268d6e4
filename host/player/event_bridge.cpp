/*
 * Turns the player's callbacks into events on a stream channel: maps whose "event" entry names
 * them, or errors. They all go through State::add(), which delivers at once when there is a
 * listener and otherwise queues, so what happens before the first listen is kept. The bridge and
 * the channel's handlers share State through a shared_ptr.
 */
#include "host/player/event_bridge.h"

#include <deque>
#include <variant>

namespace host {

using toolkit::EncodableList;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

namespace {
// A type of its own lets an error wait in the same queue as ordinary events and keep its place
// among them.
struct ErrorEvent {
    std::string message;
};
using Event = std::variant<EncodableValue, ErrorEvent>;
}  // namespace

struct EventBridge::State {
    std::shared_ptr<toolkit::EventSink> sink;
    std::deque<Event> queued;

    // Needs a sink: add() checks for one and onListen stores it first.
    void deliver(const Event& e) {
        if (const auto* value = std::get_if<EncodableValue>(&e)) {
            sink->success(*value);
        } else {
            sink->error("VideoError", std::get<ErrorEvent>(e).message);
        }
    }
    void add(Event e) {
        if (sink) {
            deliver(e);
        } else {
            queued.push_back(std::move(e));
        }
    }
};

EventBridge::EventBridge(toolkit::BinaryMessenger& messenger, std::string channelName)
    : channel_(std::move(channelName), messenger), state_(std::make_shared<State>()) {
    // The handlers capture state_ and not the bridge, so they can run without touching an
    // EventBridge that is gone.
    channel_.setStreamHandler({
        .onListen =
            [state = state_](const EncodableValue&, std::shared_ptr<toolkit::EventSink> sink) {
                // Stored before the queue is emptied, because deliver() uses it. The oldest event
                // goes first, so an early "initialized" arrives ahead of a later "bufferingStart".
                state->sink = std::move(sink);
                while (!state->queued.empty()) {
                    state->deliver(state->queued.front());
                    state->queued.pop_front();
                }
            },
        .onCancel =
            [state = state_](const EncodableValue&) {
                // Events sent after a cancel are queued again and go to the next listener.
                state->sink.reset();
                state->queued.clear();
            },
    });
}

EventBridge::~EventBridge() = default;

void EventBridge::send(EncodableValue event) { state_->add(std::move(event)); }

void EventBridge::sendError(const std::string& message) { state_->add(ErrorEvent{message}); }

void EventBridge::videoPlayerDidInitializeWithDuration(std::int64_t durationMs, double width, double height) {
    send(EncodableMap{{EncodableValue("event"), EncodableValue("initialized")},
                      {EncodableValue("duration"), EncodableValue(durationMs)},
                      {EncodableValue("width"), EncodableValue(width)},
                      {EncodableValue("height"), EncodableValue(height)}});
}

void EventBridge::videoPlayerDidErrorWithMessage(const std::string& message) { sendError(message); }

void EventBridge::videoPlayerDidComplete() { send(EncodableMap{{EncodableValue("event"), EncodableValue("completed")}}); }

void EventBridge::videoPlayerDidStartBuffering() {
    send(EncodableMap{{EncodableValue("event"), EncodableValue("bufferingStart")}});
}

void EventBridge::videoPlayerDidEndBuffering() {
    send(EncodableMap{{EncodableValue("event"), EncodableValue("bufferingEnd")}});
}

// Pairs become two-element lists: {0, 5000} and {8000, 2000} go out as [[0, 5000], [8000, 2000]],
// the second number being a length, not an end. With no regions the event is still sent, with an
// empty list.
void EventBridge::videoPlayerDidUpdateBufferRegions(const std::vector<std::pair<std::int64_t, std::int64_t>>& regions) {
    EncodableList values;
    for (const auto& [start, length] : regions) {
        values.push_back(EncodableList{EncodableValue(start), EncodableValue(length)});
    }
    send(EncodableMap{{EncodableValue("event"), EncodableValue("bufferingUpdate")},
                      {EncodableValue("values"), EncodableValue(std::move(values))}});
}

void EventBridge::videoPlayerDidSetPlaying(bool playing) {
    send(EncodableMap{{EncodableValue("event"), EncodableValue("isPlayingStateUpdate")},
                      {EncodableValue("isPlaying"), EncodableValue(playing)}});
}

// Replaces both handlers with an empty one. state_ is kept, so a sink already handed over stays in
// it.
void EventBridge::videoPlayerWasDisposed() { channel_.setStreamHandler({}); }

}  // namespace host
