/*
 * Puts a codec between plain values and a messenger that carries bytes: send encodes a value and
 * decodes the reply, while an installed handler receives decoded messages and has its answers
 * encoded. The channel only points to its messenger and codec, so both must outlive their use.
 */
#include "toolkit/basic_message_channel.h"

#include <memory>

#include <QtDebug>

namespace toolkit {

BasicMessageChannel::BasicMessageChannel(std::string name, BinaryMessenger& messenger,
                                         const StandardMessageCodec& codec)
    : name_(std::move(name)), messenger_(&messenger), codec_(&codec) {}

QCoro::Task<std::optional<EncodableValue>> BasicMessageChannel::send(EncodableValue message) const {
    // Copies: the task may outlive this channel object.
    const StandardMessageCodec* codec = codec_;
    ByteBuffer bytes = codec->encodeMessage(message);
    const std::optional<ByteBuffer> reply = co_await messenger_->send(name_, std::move(bytes));
    if (!reply) {
        co_return std::nullopt;
    }
    co_return codec->decodeMessage(*reply);
}

// The installed function holds its own copies of the codec pointer and name, so it keeps working
// after this channel object is gone.
void BasicMessageChannel::setMessageHandler(Handler handler) const {
    if (!handler) {
        messenger_->setMessageHandler(name_, {});
        return;
    }
    messenger_->setMessageHandler(
        name_, [handler = std::move(handler), codec = codec_, channel = name_](const ByteBuffer& message,
                                                                               BinaryReply reply) {
            EncodableValue value;
            try {
                value = codec->decodeMessage(message);
            } catch (const std::exception& e) {
                qWarning("BasicMessageChannel %s: unreadable message: %s", channel.c_str(), e.what());
                // The sender gets the same empty result as when no handler is set.
                reply(std::nullopt);
                return;
            }
            // Shared so that the handler may copy the answer function and call it later.
            auto shared = std::make_shared<BinaryReply>(std::move(reply));
            // If the handler drops every copy of this function without calling it, the messenger's
            // reply state goes too and answers std::nullopt.
            handler(value, [shared, codec](const EncodableValue& answer) {
                if (*shared) {
                    (*shared)(codec->encodeMessage(answer));
                }
            });
        });
}

}  // namespace toolkit
