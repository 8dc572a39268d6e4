/*
 * Adapts the toolkit's movie player to the PreviewAudioPlayer interface. Commands go straight to
 * the one player the object holds and hand back that player's own task; getters read its current
 * state on demand, so nothing is cached here. The factory below binds a messenger, and calling it
 * with a path makes one new shared player.
 */
#include "quorvane_engine/audio/movie_preview_audio_player.h"

#include "toolkit/movie_player.h"

namespace quorvane {

namespace {

class MoviePreviewAudioPlayer final : public PreviewAudioPlayer {
public:
    MoviePreviewAudioPlayer(toolkit::BinaryMessenger& messenger, const QString& path) : player_(messenger, path) {}

    QCoro::Task<> open() override { return player_.initialize(); }
    Duration duration() const override { return player_.state().duration; }
    bool initialized() const override { return player_.state().isInitialized; }
    bool playing() const override { return player_.state().isPlaying; }
    double speed() const override { return player_.state().playbackSpeed; }

    QCoro::Task<> setVolume(double volume) override { return player_.setVolume(volume); }
    QCoro::Task<> play() override { return player_.play(); }
    QCoro::Task<> pause() override { return player_.pause(); }
    QCoro::Task<> seekTo(Duration position) override { return player_.seekTo(position); }
    QCoro::Task<> setSpeed(double speed) override { return player_.setPlaybackSpeed(speed); }
    QCoro::Task<> dispose() override { return player_.dispose(); }

private:
    toolkit::MoviePlayer player_;
};

}  // namespace

PreviewAudioPlayerFactory moviePreviewAudioPlayers(toolkit::BinaryMessenger& messenger) {
    // The closure keeps a plain pointer, so copies of the factory share one messenger without
    // owning it.
    toolkit::BinaryMessenger* m = &messenger;
    return [m](const QString& path) -> std::shared_ptr<PreviewAudioPlayer> {
        return std::make_shared<MoviePreviewAudioPlayer>(*m, path);
    };
}

}  // namespace quorvane
