#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "quorvane_engine/models/camera_track.h"
#include "quorvane_engine/models/caption_track.h"
#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/music_track.h"
#include "quorvane_engine/models/zoom_track.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// The tracks of one project: the clip slices of the cut, the zoom, camera and caption
// lanes, and the music bed. The first track of each kind is the active one that is
// edited and shown; further tracks are carried along unchanged. Regions and segments are
// placed in source time.
class Timeline {
public:
    struct Options {
        std::vector<ClipSlice> clips;
        std::vector<CameraTrack> cameraTracks;
        std::vector<CaptionTrack> captionTracks;
        std::optional<MusicTrack> music;
    };

    struct Changes {
        std::optional<std::vector<ZoomTrack>> zoomTracks;
        std::optional<std::vector<ClipSlice>> clips;
        std::optional<std::vector<CameraTrack>> cameraTracks;
        std::optional<std::vector<CaptionTrack>> captionTracks;
        std::optional<MusicTrack> music;
        // Removes the music, whatever `music` says.
        bool clearMusic = false;
    };

    // The clips are always wrapped in a new SourceOrderedClipList (sorted, with no cached
    // edited-time tables), so a new timeline never reuses an old table.
    explicit Timeline(std::vector<ZoomTrack> zoomTracks);
    Timeline(std::vector<ZoomTrack> zoomTracks, Options options);

    // One zoom track without regions, nothing else.
    static Timeline defaults();

    Timeline copyWith(const Changes& changes) const;

    const std::optional<MusicTrack>& music() const { return music_; }
    const std::vector<ZoomTrack>& zoomTracks() const { return zoomTracks_; }
    const SourceOrderedClipList& clips() const { return clips_; }
    const std::vector<CameraTrack>& cameraTracks() const { return cameraTracks_; }
    const std::vector<CaptionTrack>& captionTracks() const { return captionTracks_; }

    // The lists of the first track of each kind; empty when there is none.
    const std::vector<ZoomRegion>& activeZoomRegions() const;
    const std::vector<CameraRegion>& activeCameraRegions() const;
    const std::vector<CaptionSegment>& activeCaptions() const;
    // Null when there is no caption track.
    const CaptionTrack* activeCaptionTrack() const;

    Json toJson() const;
    // Never fails: each clip, region, segment or music object that does not read is
    // dropped alone; a missing or non-array list gives no tracks of that kind.
    static Timeline fromJson(const Json& json);

    bool operator==(const Timeline& other) const;

private:
    std::optional<MusicTrack> music_;
    std::vector<ZoomTrack> zoomTracks_;
    SourceOrderedClipList clips_;
    std::vector<CameraTrack> cameraTracks_;
    std::vector<CaptionTrack> captionTracks_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::Timeline> {
    std::size_t operator()(const quorvane::Timeline& t) const noexcept;
};
