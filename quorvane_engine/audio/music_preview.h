#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "quorvane_engine/audio/preview_audio_player.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

class AudioStreamInfo;
class EditorProjectState;

// Decides when the preview's players must be moved to the playhead: always on a change of
// play state or seek counter, when paused on any change of position, and while playing only
// when the playhead strays more than 250 ms from where the players should be by now.
class MusicTransport {
public:
    static constexpr std::int64_t kDriftToleranceMs = 250;

    bool needsSeek(Duration now, bool playing, Duration position, int seekCounter, double rate);

private:
    std::optional<Duration> position_;
    std::optional<Duration> time_;
    bool playing_ = false;
    double rate_ = 1.0;
    std::optional<int> seekCounter_;
};

inline constexpr const char* kMusicPreviewPreparing = "Preparing audio preview…";
inline constexpr const char* kMusicPreviewUnavailable = "Audio preview unavailable";
inline constexpr const char* kMusicPreviewFailed = "Music preview could not load. Try replacing the audio.";
inline constexpr const char* kMusicPreviewNoTempSpace =
    "Not enough free space in the temporary folder for the music preview.";

// What the preview needs from its surroundings; tests replace each one.
struct MusicPreviewSeams {
    // Opens the players of the rendered files (required).
    PreviewAudioPlayerFactory players;
    // Time since an arbitrary start; empty: a steady stopwatch started with the preview.
    std::function<Duration()> clock;
    // Calls `fire` once after `delay`; the returned function cancels it. Empty: a QTimer.
    using CancelTimer = std::function<void()>;
    std::function<CancelTimer(std::chrono::milliseconds delay, std::function<void()> fire)> startTimer;
    // Free bytes on the disk of a folder; empty: QStorageInfo.
    std::function<std::int64_t(const QString& folder)> freeBytes;
    // Where the render folders go; empty: the system's temporary folder.
    QString temporaryRoot;
};

// The music bed as export will mix it, and the recording's edited audio, rendered by one
// ffmpeg run into two WAV files and played by two audio-only players kept in step with the
// editor's playhead. Volume and mute act on the player at once; any other change of the
// music, the slices or the streams renders again after 150 ms of quiet, superseding (and
// killing) a render in progress. Lives on the UI thread; one per open editor.
class MusicPreview {
public:
    static constexpr std::chrono::milliseconds kDebounce{150};
    // pcm_f32le stereo at 48 kHz: what one WAV costs per second of edit.
    static constexpr std::int64_t kWavBytesPerSecond = 48000 * 2 * 4;

    struct Callbacks {
        std::function<void(const QString& message)> onError;
        // Asks the editor to call sync() with its playhead now.
        std::function<void()> requestSync;
        // True when fresh players are installed (the editor mutes its video), false when cleared.
        std::function<void(bool ready)> onReadyChanged;
        // The status line of the audio tab; none clears it.
        std::function<void(const std::optional<QString>& status)> onStatus;
    };

    MusicPreview(QString videoPath, Callbacks callbacks, MusicPreviewSeams seams);
    // Disposes when that has not happened yet.
    ~MusicPreview();
    MusicPreview(const MusicPreview&) = delete;
    MusicPreview& operator=(const MusicPreview&) = delete;

    // After the project opened, its streams became known, or it changed.
    void update(const EditorProjectState& project, const std::vector<AudioStreamInfo>& streams);
    // The editor's playhead: edited position, whether the video plays, the smooth playhead's
    // seek counter and the preview rate.
    void sync(Duration position, bool playing, int seekCounter, double rate);
    // Terminal: kills a render, releases the players; later calls do nothing.
    void dispose();

    // For tests and diagnostics.
    PreviewAudioPlayer* musicPlayer() const;
    PreviewAudioPlayer* recordingPlayer() const;
    bool renderRunning() const;
    std::optional<QString> folder() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The text that decides whether a render is needed: the music at unit volume and unmuted,
// the slices and the streams (audio index, start offset, channels).
std::string musicPreviewRenderKey(const EditorProjectState& project, const std::vector<AudioStreamInfo>& streams);

}  // namespace quorvane
