/*
 * Owns the player until its shutdown ends; separate try blocks let dispose run even when pause has
 * thrown.
 */
#include "vantlo/ui/screens/editor/retire_player.h"

#include "vantlo/ui/screens/playback/editor_player.h"

namespace vantlo::editor {

QCoro::Task<void> retirePlayer(std::unique_ptr<EditorPlayer> player) {
    try {
        if (player->value().isPlaying) co_await player->pause();
    } catch (...) {
    }
    try {
        co_await player->dispose();
    } catch (...) {
    }
}

}  // namespace vantlo::editor
