/*
 * Connects the editor's music preview interface to the engine's MusicPreview. The factory makes
 * one adapter per call, gives it players that work over the host's messenger, and the adapter
 * forwards each call unchanged.
 */
#include "vantlo/ui/screens/editor/editor_music_preview.h"

#include "quorvane_engine/audio/movie_preview_audio_player.h"
#include "quorvane_engine/export/ffmpeg_probe.h"
#include "quorvane_engine/models/editor_project_state.h"

namespace vantlo::editor {

namespace {

class EngineMusicPreview final : public EditorMusicPreview {
public:
    EngineMusicPreview(const QString& videoPath, quorvane::MusicPreview::Callbacks callbacks,
                       quorvane::MusicPreviewSeams seams)
        : preview_(videoPath, std::move(callbacks), std::move(seams)) {}

    void update(const quorvane::EditorProjectState& project,
                const std::vector<quorvane::AudioStreamInfo>& streams) override {
        preview_.update(project, streams);
    }
    void sync(quorvane::Duration position, bool playing, int seekCounter, double rate) override {
        preview_.sync(position, playing, seekCounter, rate);
    }
    void dispose() override { preview_.dispose(); }
    // Derived from the engine's player on each call, so there is no flag here to keep in step.
    bool active() const override { return preview_.musicPlayer() != nullptr; }

private:
    quorvane::MusicPreview preview_;
};

}  // namespace

EditorMusicPreviewFactory hostMusicPreviews(toolkit::BinaryMessenger& messenger) {
    // The messenger is captured by reference and must outlive the returned factory. Seams are
    // built afresh for each preview because they are moved into it.
    return [&messenger](const QString& videoPath, quorvane::MusicPreview::Callbacks callbacks) {
        quorvane::MusicPreviewSeams seams;
        seams.players = quorvane::moviePreviewAudioPlayers(messenger);
        return std::make_unique<EngineMusicPreview>(videoPath, std::move(callbacks), std::move(seams));
    };
}

}  // namespace vantlo::editor
