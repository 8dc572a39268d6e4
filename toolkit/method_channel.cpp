/*
 * Turns a named method call into one message and one reply on a channel. The calling end encodes
 * the method and its arguments, awaits the reply and decodes the envelope; the serving end decodes
 * the message, runs the handler as a coroutine and answers with an envelope. A reply without a
 * value means "not implemented" and becomes MissingPluginException at the caller.
 */
#include "toolkit/method_channel.h"

#include <QtDebug>

namespace toolkit {

namespace {

// Runs the handler and sends its answer; nobody awaits this task, so it catches
// everything itself.
QCoro::Task<> answerCall(MethodChannel::Handler handler, const StandardMethodCodec* codec, std::string channel,
                         ByteBuffer message, BinaryReply reply) {
    // The parameters are taken by value so that they live in the coroutine frame. The copied
    // handler keeps its captures alive while it is suspended, even if another handler is installed
    // meanwhile.
    MethodCall call;
    try {
        call = codec->decodeMethodCall(message);
    } catch (const std::exception& e) {
        qWarning("MethodChannel %s: unreadable method call: %s", channel.c_str(), e.what());
        reply(std::nullopt);
        co_return;
    }
    try {
        EncodableValue result = co_await handler(std::move(call));
        reply(codec->encodeSuccessEnvelope(result));
    } catch (const PlatformException& e) {
        // This catch and the next must stay ahead of the std::exception one, which would otherwise
        // take both and lose the code, the details and the "not implemented" answer.
        reply(codec->encodeErrorEnvelope(e.code(), e.message(), e.details(), e.stacktrace()));
    } catch (const MissingPluginException&) {
        reply(std::nullopt);
    } catch (const std::exception& e) {
        reply(codec->encodeErrorEnvelope("error", std::string(e.what()), {}));
    } catch (...) {
        reply(codec->encodeErrorEnvelope("error", std::string("unknown exception"), {}));
    }
}

}  // namespace

MethodChannel::MethodChannel(std::string name, BinaryMessenger& messenger, const StandardMethodCodec& codec)
    : name_(std::move(name)), messenger_(&messenger), alive_(messenger.context()), codec_(&codec) {}

QCoro::Task<EncodableValue> MethodChannel::invokeMethod(std::string method, EncodableValue arguments) const {
    // Copies: this task may outlive the channel object that started it.
    const StandardMethodCodec* codec = codec_;
    const std::string channel = name_;
    ByteBuffer message = codec->encodeMethodCall(MethodCall{method, std::move(arguments)});
    // Tested right before messenger_ is used, as the pointer is not valid once its context object
    // is gone.
    if (!alive_) {
        throw MissingPluginException("No messenger for method " + method + " on channel " + channel);
    }
    const std::optional<ByteBuffer> reply = co_await messenger_->send(channel, std::move(message));
    if (!reply) {
        throw MissingPluginException("No implementation found for method " + method + " on channel " + channel);
    }
    co_return codec->decodeEnvelope(*reply);
}

void MethodChannel::setMethodCallHandler(Handler handler) const {
    if (!alive_) return;
    if (!handler) {
        messenger_->setMessageHandler(name_, {});
        return;
    }
    messenger_->setMessageHandler(
        name_, [handler = std::move(handler), codec = codec_, channel = name_](const ByteBuffer& message,
                                                                               BinaryReply reply) {
            // The returned task is dropped on purpose: the coroutine runs on by itself and answers
            // through reply.
            answerCall(handler, codec, channel, message, std::move(reply));
        });
}

}  // namespace toolkit
