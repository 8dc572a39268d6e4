#pragma once

#include "toolkit/method_call.h"
#include "toolkit/platform_exception.h"
#include "toolkit/standard_message_codec.h"

namespace toolkit {

// Method calls and their answers on top of a message codec: a call is the method name
// followed by the arguments; an answer is an envelope, 0 and the result, or 1 and the
// error's code, message, details and (optionally) stack trace.
class StandardMethodCodec {
public:
    explicit StandardMethodCodec(const StandardMessageCodec& messageCodec = StandardMessageCodec::instance())
        : messageCodec_(messageCodec) {}

    static const StandardMethodCodec& instance();

    const StandardMessageCodec& messageCodec() const { return messageCodec_; }

    ByteBuffer encodeMethodCall(const MethodCall& call) const;
    // Throws MessageCorruptedException when the bytes are not a method call.
    MethodCall decodeMethodCall(const ByteBuffer& message) const;

    ByteBuffer encodeSuccessEnvelope(const EncodableValue& result) const;
    ByteBuffer encodeErrorEnvelope(const std::string& code, const std::optional<std::string>& message,
                                   const EncodableValue& details,
                                   const std::optional<std::string>& stacktrace = std::nullopt) const;
    // The result of a success envelope; throws PlatformException for an error envelope
    // and MessageCorruptedException for anything else.
    EncodableValue decodeEnvelope(const ByteBuffer& envelope) const;

private:
    const StandardMessageCodec& messageCodec_;
};

}  // namespace toolkit
