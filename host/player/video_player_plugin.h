#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/player/libav_player.h"
#include "host/player/player_messages.h"
#include "host/player/texture_based_video_player.h"
#include "host/player/video_player.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/method_channel.h"
#include "toolkit/platform_view_registry.h"
#include "toolkit/texture_registry.h"

namespace host {

struct VideoPlayerPluginOptions {
    LibavPlayerOptions player;            // time source and sound of every new player
    PlayerFactory playerFactory;          // empty: libav players with `player`
    DisplayLinkFactory displayLinkFactory;  // empty: a timer at the screen's refresh
    // The file of an asset key (as the program's asset bundle resolves it), empty when
    // there is none; without it no asset resolves.
    std::function<QString(const std::string& key)> assetPath;
};

// The video player's end of its channels: makes, drives and disposes players for the
// application's movie players, and answers "quorvane/video_sync". Ids start at 1 and
// are never reused. Everything runs on the GUI thread.
class VideoPlayerPlugin : public std::enable_shared_from_this<VideoPlayerPlugin> {
public:
    // Serves the plug-in's channels, the native view type and "quorvane/video_sync" on the
    // messenger. The caller keeps the plug-in (and the three objects it was given) for
    // the program's life, and calls detach() on the way out.
    static std::shared_ptr<VideoPlayerPlugin> registerWith(toolkit::BinaryMessenger& messenger,
                                                           toolkit::TextureRegistry& textures,
                                                           toolkit::PlatformViewRegistry& views,
                                                           VideoPlayerPluginOptions options = {});
    ~VideoPlayerPlugin();
    VideoPlayerPlugin(const VideoPlayerPlugin&) = delete;
    VideoPlayerPlugin& operator=(const VideoPlayerPlugin&) = delete;

    // The program is going away: every player is disposed silently (threads joined) and
    // the plug-in-level channels stop being served.
    void detach();

    // The operations behind the channels.
    void initialize();
    std::int64_t createPlatformViewPlayerWithOptions(const CreationOptions& options);
    TexturePlayerIds createTexturePlayerWithOptions(const CreationOptions& options);
    std::optional<std::string> fileURLForAssetWithName(const std::string& name,
                                                       const std::optional<std::string>& package) const;

    std::shared_ptr<VideoPlayer> playerWithIdentifier(std::int64_t id) const;
    std::size_t playerCount() const { return playersByIdentifier_.size(); }
    std::int64_t nextPlayerIdentifier() const { return nextPlayerIdentifier_; }

private:
    VideoPlayerPlugin(toolkit::BinaryMessenger& messenger, toolkit::TextureRegistry& textures,
                      VideoPlayerPluginOptions options);

    QString itemUrl(const CreationOptions& options) const;
    std::int64_t configurePlayer(const std::shared_ptr<VideoPlayer>& player, std::function<void()> extraDispose);
    void setUpPlatformApi(bool serve);
    static void setUpInstanceApi(toolkit::BinaryMessenger& messenger, const std::shared_ptr<VideoPlayer>& player,
                                 const std::string& suffix);

    toolkit::BinaryMessenger& messenger_;
    toolkit::TextureRegistry& textures_;
    VideoPlayerPluginOptions options_;
    std::int64_t nextPlayerIdentifier_ = 1;
    std::unique_ptr<toolkit::MethodChannel> quorvaneSyncChannel_;
    std::map<std::int64_t, std::shared_ptr<VideoPlayer>> playersByIdentifier_;
    bool detached_ = false;
};

}  // namespace host
