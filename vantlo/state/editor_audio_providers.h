#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "quorvane_engine/export/ffmpeg_probe.h"
#include "toolkit/provider_container.h"
#include "toolkit/state_notifier.h"

namespace vantlo {

// The audio streams of the recording open in the editor; empty until the editor has probed it.
class RecordingAudioStreams : public toolkit::StateNotifier<std::vector<quorvane::AudioStreamInfo>> {
public:
    RecordingAudioStreams() : StateNotifier(std::vector<quorvane::AudioStreamInfo>{}) {}
    void set(std::vector<quorvane::AudioStreamInfo> streams) {
        setState(std::make_shared<const std::vector<quorvane::AudioStreamInfo>>(std::move(streams)));
    }
};

inline const toolkit::Provider<RecordingAudioStreams> recordingAudioStreamsProvider{
    .name = "recordingAudioStreamsProvider",
    .create = [](const toolkit::ProviderContainer&) { return std::make_shared<RecordingAudioStreams>(); },
};

// The editor's music preview status: "Preparing audio preview…" while it renders, "Audio
// preview unavailable" after a failed first render, none otherwise.
class MusicPreviewStatus : public toolkit::StateNotifier<std::optional<QString>> {
public:
    MusicPreviewStatus() : StateNotifier(std::optional<QString>{}) {}
    void set(std::optional<QString> status) {
        setState(std::make_shared<const std::optional<QString>>(std::move(status)));
    }
};

inline const toolkit::Provider<MusicPreviewStatus> musicPreviewStatusProvider{
    .name = "musicPreviewStatusProvider",
    .create = [](const toolkit::ProviderContainer&) { return std::make_shared<MusicPreviewStatus>(); },
};

}  // namespace vantlo
