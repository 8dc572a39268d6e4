#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QTimer>
#include <QWidget>

#include "host/player/libav_player.h"
#include "toolkit/platform_view_registry.h"

namespace host {

class VideoPlayer;

// A widget showing what one player's engine shows. It keeps the engine, not the
// player: once the player is disposed the engine has no item and the view is empty.
class NativeVideoView : public QWidget {
public:
    explicit NativeVideoView(std::shared_ptr<LibavPlayer> player, QWidget* parent = nullptr);

    const std::shared_ptr<LibavPlayer>& player() const { return player_; }
    // The picture this view paints now; null when there is none.
    QImage currentImage();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<LibavPlayer> player_;
    QTimer refresh_;
};

// Makes the native views of the video player's view type: the creation arguments carry
// the player's id (PlatformVideoViewCreationParams).
class NativeVideoViewFactory : public toolkit::PlatformViewFactory {
public:
    using PlayerLookup = std::function<std::shared_ptr<VideoPlayer>(std::int64_t playerId)>;
    explicit NativeVideoViewFactory(PlayerLookup lookup) : lookup_(std::move(lookup)) {}

    std::unique_ptr<QWidget> create(std::int64_t viewId, const toolkit::EncodableValue& arguments) override;
    const toolkit::StandardMessageCodec& argumentsCodec() const override;

private:
    PlayerLookup lookup_;
};

}  // namespace host
