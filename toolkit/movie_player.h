#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QSizeF>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "toolkit/binary_messenger.h"
#include "toolkit/encodable_value.h"
#include "toolkit/event_channel.h"
#include "toolkit/state_notifier.h"

class QWidget;

namespace toolkit {

class PlatformViewRegistry;

// What a movie player shows and does at one moment.
struct MoviePlayerValue {
    using Duration = std::chrono::microseconds;
    Duration duration{0};
    QSizeF size;  // upright size of the picture; 0 x 0 for sound alone
    Duration position{0};
    std::vector<std::pair<Duration, Duration>> buffered;  // [start, end) ranges
    bool isInitialized = false;
    bool isPlaying = false;
    bool isLooping = false;
    bool isBuffering = false;
    bool isCompleted = false;
    double volume = 1.0;
    double playbackSpeed = 1.0;
    std::optional<std::string> errorDescription;

    bool hasError() const { return errorDescription.has_value(); }
    bool operator==(const MoviePlayerValue&) const = default;
};

// The application's player of one local movie file. It drives a player of the host over
// the video player's message channels and shows its frames through a texture
// (MovieView) or a host-made platform view. Listeners hear every change of the value;
// while playing the position is asked every 100 ms.
class MoviePlayer : public StateNotifier<MoviePlayerValue> {
public:
    using Duration = MoviePlayerValue::Duration;
    enum class ViewType { texture, platformView };

    // The names both ends of the video player's channels use.
    static constexpr const char* kChannelPrefix = "quorvane.video_player";
    static constexpr const char* kEventChannelPrefix = "quorvane/video_player/events/";
    static constexpr const char* kViewType = "quorvane/video_player/view";
    static constexpr const char* kCreateErrorCode = "VideoPlayerCreateError";

    MoviePlayer(BinaryMessenger& messenger, QString filePath, ViewType viewType = ViewType::texture);
    // Disposes the host's player when that has not happened yet.
    ~MoviePlayer() override;

    // Disposes every player the host still has, as after a restart of the application.
    static QCoro::Task<> initPlatform(BinaryMessenger& messenger);

    // Creates the host's player and completes when it is ready to play. Throws
    // PlatformException: "VideoError" when the file cannot be played (the message says
    // why), the create error code when the host could not make a player.
    QCoro::Task<> initialize();

    // The host's id of this player (for "quorvane/video_sync"); -1 before initialize.
    std::int64_t playerId() const { return playerId_; }
    // The texture that shows the frames (texture view type), once created.
    std::optional<std::int64_t> textureId() const { return textureId_; }

    QCoro::Task<> play();
    QCoro::Task<> pause();
    // Clamped to the duration; completes when the host shows the new position.
    QCoro::Task<> seekTo(Duration position);
    QCoro::Task<> setVolume(double volume);
    // Throws std::invalid_argument for speeds that are not positive and finite: pause
    // stops a player.
    QCoro::Task<> setPlaybackSpeed(double speed);
    QCoro::Task<> setLooping(bool looping);
    QCoro::Task<Duration> position();
    QCoro::Task<> dispose();

    // Ends the wait of initialize(): set to the outcome by the event stream.
    struct InitWait;

    // The host's view of this player (platform-view type only); null otherwise.
    std::unique_ptr<QWidget> createPlatformView(PlatformViewRegistry& views) const;

private:
    QCoro::Task<EncodableValue> call(std::string api, std::string operation, EncodableList arguments,
                                     bool perPlayer) const;
    void onEvent(const EncodableValue& event);
    void onError(const std::exception& error);
    void applyPlayPause();
    void pollPosition();
    void update(const std::function<void(MoviePlayerValue&)>& change);

    BinaryMessenger* messenger_;
    QString filePath_;
    ViewType viewType_;
    std::int64_t playerId_ = -1;
    std::optional<std::int64_t> textureId_;
    bool disposed_ = false;
    std::unique_ptr<EventSubscription> events_;
    std::unique_ptr<QTimer> positionTimer_;
    std::shared_ptr<InitWait> initWait_;
    // Cleared at destruction; operations that resume later check it first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace toolkit
