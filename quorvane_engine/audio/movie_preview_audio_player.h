#pragma once

#include "quorvane_engine/audio/preview_audio_player.h"

namespace toolkit {
class BinaryMessenger;
}

namespace quorvane {

// Preview players of the running program: the host's movie players (sound through the audio
// device, a silent clock without one, pitch kept at other speeds) reached over `messenger`,
// which must outlive them.
PreviewAudioPlayerFactory moviePreviewAudioPlayers(toolkit::BinaryMessenger& messenger);

}  // namespace quorvane
