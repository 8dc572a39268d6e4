/*
 * Translates the video player's message structs to and from the standard message codec's values.
 * Each struct travels as a type byte followed by a list of its fields in fixed order, so writing
 * and reading must agree on both the byte and the field positions. Helpers build channel names and
 * the reply lists for results and errors.
 */
#include "host/player/player_messages.h"

namespace host {

using toolkit::EncodableList;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

namespace {

// A position past the end and a null entry both give nullptr, so the fromList functions accept
// short lists and leave the missing fields at their defaults.
const EncodableValue* at(const EncodableList& list, std::size_t i) {
    return i < list.size() && !list[i].isNull() ? &list[i] : nullptr;
}

// A missing or non-integer entry reads as 0, which can't be told apart from a real 0.
std::int64_t integerAt(const EncodableList& list, std::size_t i) {
    const EncodableValue* v = at(list, i);
    return v && v->isInteger() ? v->integerValue() : 0;
}

}  // namespace

// Integers go out in their smallest form, as the application's end writes them.
EncodableList PlatformVideoViewCreationParams::toList() const { return {EncodableValue::integer(playerId)}; }

PlatformVideoViewCreationParams PlatformVideoViewCreationParams::fromList(const EncodableList& list) {
    return {integerAt(list, 0)};
}

EncodableList CreationOptions::toList() const { return {EncodableValue(uri), EncodableValue(httpHeaders)}; }

CreationOptions CreationOptions::fromList(const EncodableList& list) {
    CreationOptions options;
    // A value of the wrong type is skipped like a missing one, leaving the default in place.
    if (const EncodableValue* uri = at(list, 0); uri && uri->string()) {
        options.uri = *uri->string();
    }
    if (const EncodableValue* headers = at(list, 1); headers && headers->map()) {
        options.httpHeaders = *headers->map();
    }
    return options;
}

EncodableList TexturePlayerIds::toList() const {
    return {EncodableValue::integer(playerId), EncodableValue::integer(textureId)};
}

TexturePlayerIds TexturePlayerIds::fromList(const EncodableList& list) { return {integerAt(list, 0), integerAt(list, 1)}; }

const VideoPlayerCodec& VideoPlayerCodec::instance() {
    static const VideoPlayerCodec codec;
    return codec;
}

void VideoPlayerCodec::writeValue(toolkit::ByteWriter& writer, const EncodableValue& value) const {
    // A custom value holding none of these three structs falls through to the standard codec at
    // the end, as do ordinary values.
    if (const auto* custom = value.getIf<toolkit::CustomEncodableValue>()) {
        if (const auto* p = custom->get<PlatformVideoViewCreationParams>()) {
            writer.writeByte(129);
            // The qualified call hands the field list straight to the base codec, without passing
            // through this override again.
            StandardMessageCodec::writeValue(writer, p->toList());
            return;
        }
        if (const auto* o = custom->get<CreationOptions>()) {
            writer.writeByte(130);
            StandardMessageCodec::writeValue(writer, o->toList());
            return;
        }
        if (const auto* ids = custom->get<TexturePlayerIds>()) {
            writer.writeByte(131);
            StandardMessageCodec::writeValue(writer, ids->toList());
            return;
        }
    }
    StandardMessageCodec::writeValue(writer, value);
}

EncodableValue VideoPlayerCodec::readValueOfType(std::uint8_t type, toolkit::ByteReader& reader) const {
    // The range must cover exactly the bytes written above; a new struct needs a branch in
    // writeValue, a wider range here and a case in the switch.
    if (type < 129 || type > 131) {
        return StandardMessageCodec::readValueOfType(type, reader);
    }
    // Kept in a local because the list pointer taken from it refers to its contents until the
    // struct is built.
    const EncodableValue fields = readValue(reader);
    const EncodableList* list = fields.list();
    if (!list) {
        throw toolkit::MessageCorruptedException("Message corrupted: type " + std::to_string(type) +
                                                 " is not followed by its field list");
    }
    switch (type) {
        case 129:
            return toolkit::CustomEncodableValue(PlatformVideoViewCreationParams::fromList(*list));
        case 130:
            return toolkit::CustomEncodableValue(CreationOptions::fromList(*list));
        // Only 131 can arrive here, since the range check has already passed other types on.
        default:
            return toolkit::CustomEncodableValue(TexturePlayerIds::fromList(*list));
    }
}

// For api "A", operation "play" and suffix "7" the name is the prefix followed by ".A.play.7"; an
// empty suffix leaves no trailing dot.
std::string videoPlayerChannelName(const std::string& api, const std::string& operation, const std::string& suffix) {
    std::string name = std::string(kVideoPlayerChannelPrefix) + "." + api + "." + operation;
    if (!suffix.empty()) {
        name += "." + suffix;
    }
    return name;
}

// A result is a list of one element and an error a list of three, so the length tells the receiver
// which it got.
EncodableValue wrapResult(EncodableValue value) { return EncodableList{std::move(value)}; }

EncodableValue wrapError(const std::string& code, const std::optional<std::string>& message, EncodableValue details) {
    // A missing message still fills its slot, keeping the details in third place.
    return EncodableList{EncodableValue(code), message ? EncodableValue(*message) : EncodableValue(),
                         std::move(details)};
}

}  // namespace host
