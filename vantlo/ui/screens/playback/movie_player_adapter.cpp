/*
 * Passes the editor's player calls on to the toolkit's movie player and fans the texture's single
 * frame callback out to the editor's frame listeners. Once initialize has completed, one callback
 * is registered with the texture registry, and it calls whatever addFrameListener has collected.
 * Dispose and destruction withdraw that callback, because it captures this.
 */
#include "vantlo/ui/screens/playback/movie_player_adapter.h"

#include "toolkit/texture_registry.h"

namespace vantlo {

MoviePlayerAdapter::MoviePlayerAdapter(toolkit::BinaryMessenger& messenger, QString path,
                                       toolkit::TextureRegistry* textures)
    : player_(messenger, std::move(path)), textures_(textures) {}

MoviePlayerAdapter::~MoviePlayerAdapter() {
    *alive_ = false;
    unwatchTexture();
}

EditorPlayerFactory MoviePlayerAdapter::factory(toolkit::BinaryMessenger& messenger) {
    return [&messenger](const QString& path) -> std::unique_ptr<EditorPlayer> {
        return std::make_unique<MoviePlayerAdapter>(messenger, path, movieTexturesKey.current());
    };
}

std::uint64_t MoviePlayerAdapter::addListener(std::function<void()> listener) {
    return player_.addListener([listener = std::move(listener)](const auto&) { listener(); });
}

QCoro::Task<> MoviePlayerAdapter::initialize() {
    // A copy of the flag lives in the coroutine, so it can still be read if the adapter is
    // destroyed during the wait.
    const std::shared_ptr<bool> alive = alive_;
    co_await player_.initialize();
    if (*alive) {
        watchTexture();
    }
}

QCoro::Task<> MoviePlayerAdapter::dispose() {
    unwatchTexture();
    co_await player_.dispose();
}

void MoviePlayerAdapter::watchTexture() {
    if (!textures_ || !player_.textureId() || textureListener_) {
        return;
    }
    textureListener_ = textures_->addFrameListener(*player_.textureId(), [this] {
        // The loop runs over a copy, so a listener may add or remove listeners while it is called;
        // the change takes effect with the next frame.
        const auto snapshot = frameListeners_;
        for (const auto& [id, listener] : snapshot) {
            listener();
        }
    });
}

void MoviePlayerAdapter::unwatchTexture() {
    if (textures_ && textureListener_) {
        textures_->removeFrameListener(*textureListener_);
    }
    textureListener_.reset();
}

QImage MoviePlayerAdapter::currentFrame() {
    if (!textures_ || !player_.textureId()) {
        return {};
    }
    return textures_->frame(*player_.textureId());
}

std::uint64_t MoviePlayerAdapter::addFrameListener(std::function<void()> listener) {
    const std::uint64_t id = nextFrameListener_++;
    frameListeners_.emplace(id, std::move(listener));
    return id;
}

}  // namespace vantlo
