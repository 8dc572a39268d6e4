// The editor screen's playback: the edited playhead, the transport, and the player kept to
// the edit on every tick (cuts skipped, per-slice speed and muting, trim, hover scrubbing,
// the camera movie and the music preview in step).
#include "vantlo/ui/screens/playback_screen.h"

#include <QPointer>

#include "quorvane_engine/timeline/edited_time.h"
#include "toolkit/provider_container.h"
#include "vantlo/state/camera_playback_sync.h"
#include "vantlo/state/editor_audio_providers.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/screens/editor/transport_bar.h"

namespace vantlo {

using Duration = PlaybackScreen::Duration;

Duration PlaybackScreen::playheadSourcePosition() const {
    if (smooth_) return smooth_->position();
    return player_ ? player_->value().position : Duration(0);
}

void PlaybackScreen::refreshEditedPlayhead() {
    if (disposed_ || !initialised_) return;
    const Duration source = hover_ && hover_->hovering() ? hover_->committedPosition() : playheadSourcePosition();
    const auto& list = clips();
    const Duration edited = list.empty() ? source : quorvane::sourceToEdited(list, source);
    if (edited == editedPlayhead_) return;
    editedPlayhead_ = edited;
    editedNotifier_.set(edited);
    editedPlayheadListeners_.notify();
    updateTransport();
}

Duration PlaybackScreen::editedPosition() const {
    const Duration source = player_ ? player_->value().position : Duration(0);
    const auto& list = clips();
    return list.empty() ? source : quorvane::sourceToEdited(list, source);
}

Duration PlaybackScreen::editedToSource(Duration edited) const {
    const auto& list = clips();
    return list.empty() ? edited : quorvane::editedToSource(list, edited);
}

void PlaybackScreen::onSkip() {
    if (disposed_ || !initialised_) return;
    const auto& list = clips();
    const Duration t = playheadSourcePosition();
    const auto target = shouldSeekOnTick(list, t);
    if (!target) {
        lastSkipTarget_.reset();
        return;
    }
    if (lastSkipTarget_ == target) return;
    lastSkipTarget_ = target;
    if (!list.empty() && *target == list.last().trimEnd() && t >= *target) {
        fire(player_->pause());
    }
    fire(player_->seekTo(*target));
    if (smooth_) smooth_->snapForward(*target);
}

void PlaybackScreen::onSpeedTick() {
    if (disposed_ || !initialised_) return;
    const auto& list = clips();
    if (list.empty()) return;
    const int index = activeSliceIndex(list, playheadSourcePosition());
    if (index == -1 || index == lastAppliedSlice_) return;
    lastAppliedSlice_ = index;
    applyEffectiveSpeed(list[static_cast<std::size_t>(index)].playbackSpeed());
}

void PlaybackScreen::onPlayStateTick() {
    if (disposed_ || !initialised_) return;
    const bool playing = player_->value().isPlaying;
    if (playing && !wasPlaying_) {
        applyEffectiveSpeed(effectiveClipSpeedAt(clips(), player_->value().position));
    }
    wasPlaying_ = playing;
}

void PlaybackScreen::onTrimTick() {
    if (disposed_ || !initialised_ || !trim_) return;
    trim_->enforce(player_->value().isPlaying, player_->value().position);
}

void PlaybackScreen::onHoverTrack() {
    if (disposed_ || !initialised_ || !hover_) return;
    hover_->track(playheadSourcePosition());
}

void PlaybackScreen::onCameraSync() {
    if (disposed_ || !cameraPlayer_ || !cameraMeta_) return;
    const auto& camera = cameraPlayer_->value();
    if (!camera.isInitialized) return;
    const auto& main = player_->value();
    const Duration desired =
        CameraPlaybackSync::desiredCameraPosition(camera.duration, main.position, cameraMeta_->offsetMicros());
    const bool inside = desired > Duration(0) && desired < camera.duration;
    const bool shouldPlay = main.isPlaying && inside;
    if (camera.playbackSpeed != main.playbackSpeed) fire(cameraPlayer_->setPlaybackSpeed(main.playbackSpeed));
    if (shouldPlay && !camera.isPlaying) fire(cameraPlayer_->play());
    if (!shouldPlay && camera.isPlaying) fire(cameraPlayer_->pause());
    if (CameraPlaybackSync::shouldSeek(cameraPlayer_->value().position, desired)) fire(cameraPlayer_->seekTo(desired));
}

void PlaybackScreen::applyEffectiveSpeed(double clipSpeed) {
    if (disposed_ || !initialised_) return;
    currentClipSpeed_ = clipSpeed;
    const double rate = userPreviewRate_ * clipSpeed;
    if (!(rate > 0)) return;
    fire(player_->setPlaybackSpeed(rate));
    // The slice's own speed decides, not the rate: 4x is heard, 4.5x is not. A playing
    // music preview carries the recording's sound itself.
    const bool musicActive = musicPreview_ && musicPreview_->active();
    fire(player_->setVolume(musicActive || clipSpeed > 4.0 ? 0.0 : 1.0));
}

void PlaybackScreen::setUserPreviewRate(double rate) {
    userPreviewRate_ = rate;
    applyEffectiveSpeed(currentClipSpeed_);
}

void PlaybackScreen::makeMusicPreview() {
    if (musicPreview_ || !services_.musicPreviews || disposed_) return;
    QPointer<PlaybackScreen> self(this);
    quorvane::MusicPreview::Callbacks callbacks;
    callbacks.onStatus = [self](const std::optional<QString>& status) {
        if (!self || self->disposed_ || !self->services_.container) return;
        self->services_.container->read(musicPreviewStatusProvider)->set(status);
    };
    callbacks.onError = [self](const QString& message) {
        if (self && !self->disposed_) self->services_.error(message);
    };
    callbacks.onReadyChanged = [self](bool ready) {
        if (self) self->onMusicReadyChanged(ready);
    };
    callbacks.requestSync = [self] {
        if (self) self->onMusicSync();
    };
    musicPreview_ = services_.musicPreviews(videoPath_, std::move(callbacks));
}

void PlaybackScreen::updateMusicPreview() {
    if (disposed_ || !initialised_ || !musicPreview_) return;
    musicPreview_->update(project(), audioStreams_);
}

void PlaybackScreen::onMusicSync() {
    if (disposed_ || !initialised_ || !musicPreview_ || !player_) return;
    const auto& list = clips();
    const Duration source = playheadSourcePosition();
    const Duration edited = list.empty() ? source : quorvane::sourceToEdited(list, source);
    // The music follows the user's rate only: a slice's speed does not stretch it.
    musicPreview_->sync(edited, player_->value().isPlaying, smooth_ ? smooth_->seekGeneration() : 0,
                        userPreviewRate_);
}

void PlaybackScreen::onMusicReadyChanged(bool ready) {
    if (disposed_ || !initialised_ || !player_) return;
    const bool silent = ready || effectiveClipSpeedAt(clips(), player_->value().position) > 4.0;
    fire(player_->setVolume(silent ? 0.0 : 1.0));
}

void PlaybackScreen::onProjectChanged() {
    if (disposed_ || !initialised_ || !ownsProject()) return;
    lastProject_ = controller().statePtr();
    if (!reclaiming_ && autosave_ && projectWritable_) autosave_->schedule(*lastProject_);
    const auto& list = clips();
    if (!lastClips_ || !(list == *lastClips_)) {
        lastClips_ = list;
        lastAppliedSlice_ = -1;
        applyEffectiveSpeed(effectiveClipSpeedAt(list, player_->value().position));
        refreshEditedPlayhead();
    }
    updateMusicPreview();
    syncCanvasConfig();
    updateCameraBubble();
    rebuildTimeline();
    refreshView();
}

void PlaybackScreen::seekToStart() {
    if (!hover_) return;
    hover_->seekToStart();
    refreshEditedPlayhead();
}

void PlaybackScreen::seekToEnd() {
    if (!hover_ || !player_) return;
    hover_->seekToEnd(player_->value().duration);
    refreshEditedPlayhead();
}

void PlaybackScreen::togglePlayPause() {
    if (!player_ || !initialised_) return;
    if (player_->value().isPlaying) {
        fire(player_->pause());
    } else {
        fire(player_->play());
    }
}

void PlaybackScreen::updateTransport() {
    if (disposed_ || !transport_) return;
    editor::TransportBar::Model m = transport_->model();
    if (initialised_ && player_) {
        const Duration source = hover_ && hover_->hovering() ? hover_->committedPosition() : playheadSourcePosition();
        const auto [current, total] = editor::TransportBar::times(clips(), source, player_->value().duration);
        m.current = current;
        m.total = total;
        m.playing = player_->value().isPlaying;
        m.timelineScale = project().timelineScale();
        m.anchor = editedPlayhead_;
    }
    m.cutMode = view_.cutMode;
    m.previewRate = userPreviewRate_;
    transport_->setModel(m);
}

}  // namespace vantlo
