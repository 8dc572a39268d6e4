#pragma once

#include <functional>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "toolkit/binary_messenger.h"
#include "toolkit/standard_message_codec.h"

namespace toolkit {

// Plain values both ways over a messenger: each message is one value of the codec and
// each answer another. Unlike a method channel there are no envelopes; protocols that
// need errors put them in the value (for example a list of code, message, details).
class BasicMessageChannel {
public:
    // Answers the message once; may be kept and called later (a deferred answer).
    using Reply = std::function<void(const EncodableValue& answer)>;
    using Handler = std::function<void(const EncodableValue& message, Reply reply)>;

    BasicMessageChannel(std::string name, BinaryMessenger& messenger,
                        const StandardMessageCodec& codec = StandardMessageCodec::instance());

    const std::string& name() const { return name_; }
    const StandardMessageCodec& codec() const { return *codec_; }

    // The answer, or std::nullopt when nobody on the other end handles the channel.
    // Throws MessageCorruptedException for an answer that cannot be read.
    QCoro::Task<std::optional<EncodableValue>> send(EncodableValue message) const;

    // A message that cannot be read is logged and left unanswered. An empty handler
    // removes it.
    void setMessageHandler(Handler handler) const;

private:
    std::string name_;
    BinaryMessenger* messenger_;
    const StandardMessageCodec* codec_;
};

}  // namespace toolkit
