#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <QPointer>

#include "toolkit/binary_messenger.h"
#include "toolkit/standard_method_codec.h"

namespace toolkit {

// The producing end's way to send events to the one current listener. Inert after the
// listener cancelled or the stream ended.
class EventSink {
public:
    EventSink(BinaryMessenger* messenger, std::string channel, const StandardMethodCodec* codec)
        : messenger_(messenger), alive_(messenger->context()), channel_(std::move(channel)), codec_(codec) {}

    void success(const EncodableValue& event);
    void error(const std::string& code, const std::optional<std::string>& message = std::nullopt,
               const EncodableValue& details = {});
    void endOfStream();

    bool isActive() const { return active_; }
    void deactivate() { active_ = false; }

private:
    void post(ByteBuffer bytes);

    BinaryMessenger* messenger_;
    QPointer<QObject> alive_;  // null once the messenger is gone
    std::string channel_;
    const StandardMethodCodec* codec_;
    bool active_ = true;
};

// The listening end's handle; cancels the stream when cancelled or destroyed.
class EventSubscription {
public:
    EventSubscription(BinaryMessenger* messenger, std::string channel, const StandardMethodCodec* codec)
        : messenger_(messenger), alive_(messenger->context()), channel_(std::move(channel)), codec_(codec) {}
    ~EventSubscription() { cancel(); }
    EventSubscription(const EventSubscription&) = delete;
    EventSubscription& operator=(const EventSubscription&) = delete;

    void cancel();

private:
    BinaryMessenger* messenger_;
    QPointer<QObject> alive_;  // null once the messenger is gone
    std::string channel_;
    const StandardMethodCodec* codec_;
    bool cancelled_ = false;
};

// A stream of events over a messenger: the listener sends the method call "listen"
// (with arguments) and later "cancel"; the producer sends each event as a success
// envelope, an error event as an error envelope, and the end of the stream as an empty
// message.
class EventChannel {
public:
    struct StreamHandler {
        // Throw PlatformException to refuse the listener.
        std::function<void(const EncodableValue& arguments, std::shared_ptr<EventSink> sink)> onListen;
        std::function<void(const EncodableValue& arguments)> onCancel;
    };
    using EventCallback = std::function<void(const EncodableValue& event)>;
    // A PlatformException for an error event or a refused listen, MissingPluginException
    // when nothing produces this stream.
    using ErrorCallback = std::function<void(const std::exception& error)>;
    using DoneCallback = std::function<void()>;

    EventChannel(std::string name, BinaryMessenger& messenger,
                 const StandardMethodCodec& codec = StandardMethodCodec::instance());

    const std::string& name() const { return name_; }

    // The producing end. An empty handler stops serving the channel.
    void setStreamHandler(StreamHandler handler) const;

    // The listening end: one listener per channel name on a messenger.
    std::unique_ptr<EventSubscription> listen(EncodableValue arguments, EventCallback onEvent,
                                              ErrorCallback onError = {}, DoneCallback onDone = {}) const;

private:
    std::string name_;
    BinaryMessenger* messenger_;
    const StandardMethodCodec* codec_;
};

}  // namespace toolkit
