#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>

#include "quorvane_engine/audio/music_preview.h"
#include "quorvane_engine/utils/duration.h"

namespace toolkit {
class BinaryMessenger;
}

namespace quorvane {
class AudioStreamInfo;
class EditorProjectState;
}  // namespace quorvane

namespace vantlo::editor {

// The live music preview as the editor drives it; the program's renders with ffmpeg and
// plays through the host's players (quorvane::MusicPreview), tests give a fake.
class EditorMusicPreview {
public:
    virtual ~EditorMusicPreview() = default;
    virtual void update(const quorvane::EditorProjectState& project,
                        const std::vector<quorvane::AudioStreamInfo>& streams) = 0;
    virtual void sync(quorvane::Duration position, bool playing, int seekCounter, double rate) = 0;
    virtual void dispose() = 0;
    // True while its players exist: the preview then plays the recording's own sound too.
    virtual bool active() const = 0;
};

using EditorMusicPreviewFactory = std::function<std::unique_ptr<EditorMusicPreview>(
    const QString& videoPath, quorvane::MusicPreview::Callbacks callbacks)>;

// Previews of the running program, playing through the host's movie players on `messenger`.
EditorMusicPreviewFactory hostMusicPreviews(toolkit::BinaryMessenger& messenger);

}  // namespace vantlo::editor
