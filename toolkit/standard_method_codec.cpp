/*
 * Frames method calls and their answers as bytes, leaving the encoding of single values to the
 * message codec. A call is two values back to back; an answer starts with a kind byte that selects
 * how the rest is read. Decoding runs one reader from front to back, so values must be read in the
 * order they were written, and leftover bytes are refused. An error envelope comes out of decoding
 * as a thrown PlatformException.
 */
#include "toolkit/standard_method_codec.h"

namespace toolkit {

namespace {

// Called once the last expected value is read. For the success envelope {0, 0, 0} the kind and a
// null result take two bytes, so this throws with 1 unexpected byte at offset 2.
void requireEnd(const ByteReader& reader, const char* what) {
    if (reader.hasRemaining()) {
        throw MessageCorruptedException(std::string("Invalid ") + what + ": " + std::to_string(reader.remaining()) +
                                        " unexpected bytes at offset " + std::to_string(reader.position()));
    }
}

// Null becomes nullopt and a string is copied out. Another type throws, with what naming the field
// in the error text.
std::optional<std::string> optionalString(const EncodableValue& v, const char* what) {
    if (v.isNull()) {
        return std::nullopt;
    }
    if (const auto* s = v.string()) {
        return *s;
    }
    throw MessageCorruptedException(std::string("Invalid error envelope: ") + what + " is a " + v.typeName() +
                                    ", not a String");
}

}  // namespace

const StandardMethodCodec& StandardMethodCodec::instance() {
    static const StandardMethodCodec codec;
    return codec;
}

ByteBuffer StandardMethodCodec::encodeMethodCall(const MethodCall& call) const {
    ByteBuffer out;
    ByteWriter writer(out);
    // Both values go through one writer because alignment padding depends on the position in the
    // whole message, not in the single value.
    messageCodec_.writeValue(writer, EncodableValue(call.method));
    messageCodec_.writeValue(writer, call.arguments);
    return out;
}

MethodCall StandardMethodCodec::decodeMethodCall(const ByteBuffer& message) const {
    ByteReader reader(message);
    EncodableValue method = messageCodec_.readValue(reader);
    // Points into method, so method has to stay alive until the name is copied into the returned
    // MethodCall.
    const auto* name = method.string();
    if (name == nullptr) {
        throw MessageCorruptedException("Invalid method call: the method name is a " + method.typeName() +
                                        ", not a String");
    }
    EncodableValue arguments = messageCodec_.readValue(reader);
    requireEnd(reader, "method call");
    return MethodCall{*name, std::move(arguments)};
}

ByteBuffer StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& result) const {
    ByteBuffer out;
    ByteWriter writer(out);
    writer.writeByte(0);
    messageCodec_.writeValue(writer, result);
    return out;
}

ByteBuffer StandardMethodCodec::encodeErrorEnvelope(const std::string& code, const std::optional<std::string>& message,
                                                    const EncodableValue& details,
                                                    const std::optional<std::string>& stacktrace) const {
    ByteBuffer out;
    ByteWriter writer(out);
    writer.writeByte(1);
    messageCodec_.writeValue(writer, EncodableValue(code));
    messageCodec_.writeValue(writer, message ? EncodableValue(*message) : EncodableValue());
    messageCodec_.writeValue(writer, details);
    // An absent stack trace is left out altogether, not written as null; the decoder tells the two
    // forms apart by whether bytes remain after the details.
    if (stacktrace) {
        messageCodec_.writeValue(writer, EncodableValue(*stacktrace));
    }
    return out;
}

EncodableValue StandardMethodCodec::decodeEnvelope(const ByteBuffer& envelope) const {
    // Checked first because the kind byte is read unconditionally below.
    if (envelope.empty()) {
        throw MessageCorruptedException("Invalid envelope: the message is empty");
    }
    ByteReader reader(envelope);
    const std::uint8_t kind = reader.readByte();
    if (kind == 0) {
        EncodableValue result = messageCodec_.readValue(reader);
        requireEnd(reader, "success envelope");
        return result;
    }
    if (kind != 1) {
        throw MessageCorruptedException("Invalid envelope: unknown kind " + std::to_string(kind));
    }
    // The fields are read before their types are checked, so truncated or surplus bytes are
    // reported ahead of a code or message of the wrong type.
    const EncodableValue code = messageCodec_.readValue(reader);
    const EncodableValue message = messageCodec_.readValue(reader);
    EncodableValue details = messageCodec_.readValue(reader);
    std::optional<std::string> stacktrace;
    if (reader.hasRemaining()) {
        stacktrace = optionalString(messageCodec_.readValue(reader), "the stack trace");
    }
    requireEnd(reader, "error envelope");
    const auto* codeText = code.string();
    if (codeText == nullptr) {
        throw MessageCorruptedException("Invalid error envelope: the code is a " + code.typeName() + ", not a String");
    }
    // The message is type-checked only here, while the exception's arguments are built, so a bad
    // one throws MessageCorruptedException instead of PlatformException.
    throw PlatformException(*codeText, optionalString(message, "the message"), std::move(details),
                            std::move(stacktrace));
}

}  // namespace toolkit
