#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "quorvane_engine/models/caption_audio_source.h"
#include "quorvane_engine/models/caption_segment.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// A caption lane: its segments and the audio they were transcribed from.
class CaptionTrack {
public:
    struct Changes {
        std::optional<std::vector<CaptionSegment>> segments;
        std::optional<CaptionAudioSource> source;
    };

    CaptionTrack() = default;
    explicit CaptionTrack(std::vector<CaptionSegment> segments, CaptionAudioSource source = CaptionAudioSource::mixed)
        : segments_(std::move(segments)), source_(source) {}

    const std::vector<CaptionSegment>& segments() const { return segments_; }
    CaptionAudioSource source() const { return source_; }

    CaptionTrack copyWith(const Changes& changes) const;

    Json toJson() const;
    // Never fails: a segment that is no object or does not read is dropped alone; an
    // unknown source reads as mixed.
    static CaptionTrack fromJson(const Json& json);

    bool operator==(const CaptionTrack& other) const = default;

private:
    std::vector<CaptionSegment> segments_;
    CaptionAudioSource source_ = CaptionAudioSource::mixed;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::CaptionTrack> {
    std::size_t operator()(const quorvane::CaptionTrack& t) const noexcept;
};
