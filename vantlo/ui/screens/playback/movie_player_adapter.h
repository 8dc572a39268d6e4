#pragma once

#include <map>

#include "vantlo/ui/screens/playback/editor_player.h"

namespace toolkit {
class BinaryMessenger;
class TextureRegistry;
}  // namespace toolkit

namespace vantlo {

// The host's textures, where the movie players' frames arrive. The host attaches its
// registry when it starts its video player; without one the players play unseen.
class MovieTexturesKey {
public:
    toolkit::TextureRegistry* current() const { return registry_; }
    void attach(toolkit::TextureRegistry* registry) { registry_ = registry; }

private:
    toolkit::TextureRegistry* registry_ = nullptr;
};

inline MovieTexturesKey movieTexturesKey;

// The editor's player over the application's MoviePlayer.
class MoviePlayerAdapter final : public EditorPlayer {
public:
    MoviePlayerAdapter(toolkit::BinaryMessenger& messenger, QString path, toolkit::TextureRegistry* textures);
    ~MoviePlayerAdapter() override;

    // Players of the running program: the messenger's host player, frames from movieTexturesKey.
    static EditorPlayerFactory factory(toolkit::BinaryMessenger& messenger);

    const Value& value() const override { return player_.state(); }
    std::uint64_t addListener(std::function<void()> listener) override;
    void removeListener(std::uint64_t id) override { player_.removeListener(id); }
    std::int64_t playerId() const override { return player_.playerId(); }

    QCoro::Task<> initialize() override;
    QCoro::Task<> play() override { return player_.play(); }
    QCoro::Task<> pause() override { return player_.pause(); }
    QCoro::Task<> seekTo(Duration position) override { return player_.seekTo(position); }
    QCoro::Task<> setVolume(double volume) override { return player_.setVolume(volume); }
    QCoro::Task<> setPlaybackSpeed(double speed) override { return player_.setPlaybackSpeed(speed); }
    QCoro::Task<> dispose() override;

    QImage currentFrame() override;
    std::uint64_t addFrameListener(std::function<void()> listener) override;
    void removeFrameListener(std::uint64_t id) override { frameListeners_.erase(id); }

private:
    void watchTexture();
    void unwatchTexture();

    toolkit::MoviePlayer player_;
    toolkit::TextureRegistry* textures_;
    std::optional<std::uint64_t> textureListener_;
    std::map<std::uint64_t, std::function<void()>> frameListeners_;
    std::uint64_t nextFrameListener_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantlo
