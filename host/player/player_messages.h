#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "toolkit/encodable_value.h"
#include "toolkit/standard_message_codec.h"

namespace host {

// The names the application's movie player uses on its end of the channels.
inline constexpr const char* kVideoPlayerChannelPrefix = "quorvane.video_player";
inline constexpr const char* kVideoPlayerEventChannelPrefix = "quorvane/video_player/events/";
inline constexpr const char* kVideoPlayerViewType = "quorvane/video_player/view";
inline constexpr const char* kVideoPlayerCreateErrorCode = "VideoPlayerCreateError";
inline constexpr const char* kVideoSyncChannel = "quorvane/video_sync";

// Creation parameters of a native view: the player it shows. Type byte 129.
struct PlatformVideoViewCreationParams {
    std::int64_t playerId = 0;

    toolkit::EncodableList toList() const;
    static PlatformVideoViewCreationParams fromList(const toolkit::EncodableList& list);
    bool operator==(const PlatformVideoViewCreationParams&) const = default;
};

// What to play: a URL string and HTTP headers (possibly none). Type byte 130.
struct CreationOptions {
    std::string uri;
    toolkit::EncodableMap httpHeaders;

    toolkit::EncodableList toList() const;
    static CreationOptions fromList(const toolkit::EncodableList& list);
    bool operator==(const CreationOptions&) const = default;
};

// The ids a texture player is known by. Type byte 131.
struct TexturePlayerIds {
    std::int64_t playerId = 0;
    std::int64_t textureId = 0;

    toolkit::EncodableList toList() const;
    static TexturePlayerIds fromList(const toolkit::EncodableList& list);
    bool operator==(const TexturePlayerIds&) const = default;
};

// The standard codec plus the three message types above, carried in EncodableValue as
// custom values. One instance shared by every channel of the player and by its views.
class VideoPlayerCodec : public toolkit::StandardMessageCodec {
public:
    static const VideoPlayerCodec& instance();

    void writeValue(toolkit::ByteWriter& writer, const toolkit::EncodableValue& value) const override;

protected:
    toolkit::EncodableValue readValueOfType(std::uint8_t type, toolkit::ByteReader& reader) const override;
};

// "<prefix>.<api>.<operation>" and, for a non-empty suffix, ".<suffix>".
std::string videoPlayerChannelName(const std::string& api, const std::string& operation,
                                   const std::string& suffix = {});

// The reply of a successful operation: a one-element list.
toolkit::EncodableValue wrapResult(toolkit::EncodableValue value);
// The reply of a failed one: code, message and details.
toolkit::EncodableValue wrapError(const std::string& code, const std::optional<std::string>& message,
                                  toolkit::EncodableValue details = {});

}  // namespace host
