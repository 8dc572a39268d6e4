/*
 * Passes frame requests straight to the player and holds at most one listener registration there,
 * withdrawn before a new listener is added and on destruction.
 */
#include "vantlo/ui/screens/editor/player_preview_frame_source.h"

#include "vantlo/ui/screens/playback/editor_player.h"

namespace vantlo::editor {

PlayerPreviewFrameSource::~PlayerPreviewFrameSource() { setFrameListener({}); }

QImage PlayerPreviewFrameSource::frame() { return player_.currentFrame(); }

void PlayerPreviewFrameSource::setFrameListener(std::function<void()> listener) {
    if (listener_) player_.removeFrameListener(*listener_);
    listener_.reset();
    if (listener) listener_ = player_.addFrameListener(std::move(listener));
}

}  // namespace vantlo::editor
