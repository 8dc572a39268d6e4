/*
 * Carries a stream of events between two ends that share a channel name on a messenger. The
 * listening end installs a message handler and then sends "listen"; the producing end hands its
 * handler a sink, whose posts travel back as ordinary messages under the same name. "cancel" goes
 * the same way as "listen". A stream handler has at most one current sink, and replacing, refusing
 * or cancelling a listener deactivates that sink, so a producer that still holds it sends nothing
 * more.
 */
#include "toolkit/event_channel.h"

#include <QtDebug>

namespace toolkit {

// Both checks are needed: active_ ends with the stream, while alive_ turns null when the
// messenger's context object is destroyed, after which messenger_ must not be followed. The empty
// BinaryReply means that no answer is awaited.
void EventSink::post(ByteBuffer bytes) {
    if (!active_ || !alive_) {
        return;
    }
    messenger_->send(channel_, std::move(bytes), BinaryReply{});
}

void EventSink::success(const EncodableValue& event) { post(codec_->encodeSuccessEnvelope(event)); }

void EventSink::error(const std::string& code, const std::optional<std::string>& message,
                      const EncodableValue& details) {
    post(codec_->encodeErrorEnvelope(code, message, details));
}

void EventSink::endOfStream() {
    // The empty message has to go out before the flag is cleared, because post() drops everything
    // once the sink is inactive. A second call therefore sends nothing.
    post(ByteBuffer{});
    active_ = false;
}

void EventSubscription::cancel() {
    if (cancelled_) {
        return;
    }
    // Set before anything is sent, so an explicit cancel() followed by the destructor sends one
    // "cancel".
    cancelled_ = true;
    if (!alive_) {
        return;
    }
    // The handler is removed first, so events still on their way no longer reach the listener's
    // callbacks.
    messenger_->setMessageHandler(channel_, {});
    messenger_->send(channel_, codec_->encodeMethodCall(MethodCall{"cancel", {}}), BinaryReply{});
}

EventChannel::EventChannel(std::string name, BinaryMessenger& messenger, const StandardMethodCodec& codec)
    : name_(std::move(name)), messenger_(&messenger), codec_(&codec) {}

void EventChannel::setStreamHandler(StreamHandler handler) const {
    // onListen alone decides whether the handler counts as empty; a handler with just onCancel
    // also stops serving.
    if (!handler.onListen) {
        messenger_->setMessageHandler(name_, {});
        return;
    }
    // The current listener's sink, shared by the channel's message handler.
    auto current = std::make_shared<std::shared_ptr<EventSink>>();
    // The handler below captures pointers and a copy of the name instead of this, so it does not
    // depend on the EventChannel object that installed it.
    BinaryMessenger* messenger = messenger_;
    messenger_->setMessageHandler(
        name_, [handler = std::move(handler), current, messenger, codec = codec_, channel = name_](
                   const ByteBuffer& message, BinaryReply reply) {
            MethodCall call;
            try {
                call = codec->decodeMethodCall(message);
            } catch (const std::exception& e) {
                qWarning("EventChannel %s: unreadable call: %s", channel.c_str(), e.what());
                // On the listening end a reply without a value is reported as
                // MissingPluginException.
                reply(std::nullopt);
                return;
            }
            if (call.method == "listen") {
                if (*current) {
                    // A new listener replaces the old one, which is cancelled first.
                    (*current)->deactivate();
                    *current = nullptr;
                    if (handler.onCancel) {
                        // The replaced listener sent no "cancel" of its own, so onCancel gets null
                        // instead of the new listener's arguments.
                        handler.onCancel({});
                    }
                }
                // The sink becomes current before onListen runs, so onListen may already send
                // events; these go out ahead of the reply to "listen".
                auto sink = std::make_shared<EventSink>(messenger, channel, codec);
                *current = sink;
                try {
                    handler.onListen(call.arguments, sink);
                    reply(codec->encodeSuccessEnvelope({}));
                } catch (const PlatformException& e) {
                    // The handler may have kept the sink before it threw; deactivating it stops
                    // later posts to a refused listener.
                    sink->deactivate();
                    *current = nullptr;
                    reply(codec->encodeErrorEnvelope(e.code(), e.message(), e.details()));
                } catch (const std::exception& e) {
                    sink->deactivate();
                    *current = nullptr;
                    reply(codec->encodeErrorEnvelope("error", std::string(e.what()), {}));
                }
            } else if (call.method == "cancel") {
                if (!*current) {
                    reply(codec->encodeErrorEnvelope("error", std::string("No active stream to cancel"), {}));
                    return;
                }
                (*current)->deactivate();
                *current = nullptr;
                // The sink is already off here, so events sent from within onCancel are dropped.
                // If onCancel throws, the answer is an error but the stream stays cancelled.
                try {
                    if (handler.onCancel) {
                        handler.onCancel(call.arguments);
                    }
                    reply(codec->encodeSuccessEnvelope({}));
                } catch (const std::exception& e) {
                    reply(codec->encodeErrorEnvelope("error", std::string(e.what()), {}));
                }
            } else {
                reply(std::nullopt);
            }
        });
}

std::unique_ptr<EventSubscription> EventChannel::listen(EncodableValue arguments, EventCallback onEvent,
                                                        ErrorCallback onError, DoneCallback onDone) const {
    const StandardMethodCodec* codec = codec_;
    const std::string channel = name_;
    // Installed before "listen" is sent, since the producer may post events while it is still
    // handling that call.
    messenger_->setMessageHandler(
        channel, [codec, onEvent, onError, onDone, channel](const ByteBuffer& message, BinaryReply reply) {
            reply(std::nullopt);
            // An empty message marks the end of the stream and must not reach the codec, even when
            // no onDone was given.
            if (message.empty()) {
                if (onDone) {
                    onDone();
                }
                return;
            }
            try {
                // An error envelope makes decodeEnvelope throw PlatformException, which is how
                // error events reach onError. As onEvent runs inside the same try block, a
                // PlatformException it throws ends up there too.
                EncodableValue event = codec->decodeEnvelope(message);
                if (onEvent) {
                    onEvent(event);
                }
            } catch (const PlatformException& e) {
                if (onError) {
                    onError(e);
                }
            } catch (const MessageCorruptedException& e) {
                qWarning("EventChannel %s: unreadable event: %s", channel.c_str(), e.what());
                if (onError) {
                    onError(e);
                }
            }
        });
    messenger_->send(channel, codec->encodeMethodCall(MethodCall{"listen", std::move(arguments)}),
                     [codec, onError, channel](std::optional<ByteBuffer> reply) {
                         if (!onError) {
                             return;
                         }
                         if (!reply) {
                             onError(MissingPluginException("No implementation found for the stream on channel " + channel));
                             return;
                         }
                         try {
                             // Decoded just for the exception it throws on a refusal; the value of
                             // a success answer is not used.
                             codec->decodeEnvelope(*reply);
                         } catch (const std::exception& e) {
                             onError(e);
                         }
                     });
    // The caller must keep this handle: its destructor cancels, so dropping the result ends the
    // stream at once.
    return std::make_unique<EventSubscription>(messenger_, channel, codec);
}

}  // namespace toolkit
