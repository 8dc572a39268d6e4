/*
 * Holds the editable tracks of a project and moves them to and from JSON, with copying, comparison
 * and hashing. Loading is lenient at each level: Timeline::fromJson reads its lists through
 * readEach, and the tracks read their own regions or segments the same way, so damage is confined
 * to the smallest element that fails. The active accessors look only at the first track of a kind,
 * while saving, equality and hashing cover all of them.
 */
#include "quorvane_engine/models/timeline.h"

#include "quorvane_engine/utils/json_util.h"

#include <exception>

#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

namespace {

// Reads every object element of an array with read; an element that is no object or
// whose read throws is dropped alone. A value that is no array gives nothing.
template <typename T, typename Read>
std::vector<T> readEach(const Json* array, Read read) {
    std::vector<T> out;
    if (array == nullptr || !array->is_array()) {
        return out;
    }
    // An upper bound, since elements may be dropped below.
    out.reserve(array->size());
    for (const Json& element : *array) {
        if (!element.is_object()) {
            continue;
        }
        try {
            // What is skipped or fails here is absent from the result, so saving that result
            // writes the list without it. The order of the remaining elements is kept.
            out.push_back(read(element));
        } catch (const std::exception&) {
            // A corrupt element costs only itself.
        }
    }
    return out;
}

template <typename T>
Json writeEach(const std::vector<T>& items) {
    // Starting from an array makes an empty list come out as [] and not as null.
    Json out = Json::array();
    for (const T& item : items) {
        out.push_back(item.toJson());
    }
    return out;
}

template <typename T>
const std::vector<T>& emptyList() {
    // One shared list per element type that lives until the program ends, which lets the active
    // accessors return a reference even when there is no track.
    static const std::vector<T> empty;
    return empty;
}

}  // namespace

Json ZoomTrack::toJson() const {
    Json j = Json::object();
    j["regions"] = writeEach(regions_);
    return j;
}

ZoomTrack ZoomTrack::fromJson(const Json& j) {
    // A missing or unusable "regions" gives an empty track, and a bad region is dropped inside
    // this call, so the enclosing list keeps the track.
    return ZoomTrack(readEach<ZoomRegion>(json::field(j, "regions"), &ZoomRegion::fromJson));
}

Json CameraTrack::toJson() const {
    Json j = Json::object();
    j["regions"] = writeEach(regions_);
    return j;
}

CameraTrack CameraTrack::fromJson(const Json& j) {
    return CameraTrack(readEach<CameraRegion>(json::field(j, "regions"), &CameraRegion::fromJson));
}

CaptionTrack CaptionTrack::copyWith(const Changes& c) const {
    // An empty segment list in the changes is a value like any other and clears the captions; only
    // an unset one keeps them.
    return CaptionTrack(c.segments.value_or(segments_), c.source.value_or(source_));
}

Json CaptionTrack::toJson() const {
    Json j = Json::object();
    j["segments"] = writeEach(segments_);
    j["source"] = captionAudioSourceNames.nameString(source_);
    return j;
}

CaptionTrack CaptionTrack::fromJson(const Json& j) {
    const auto source = json::string(j, "source");
    // A missing or unknown source falls back to mixed, leaving the segments usable.
    return CaptionTrack(readEach<CaptionSegment>(json::field(j, "segments"), &CaptionSegment::fromJson),
                        source ? captionAudioSourceNames.fromName(*source, CaptionAudioSource::mixed)
                               : CaptionAudioSource::mixed);
}

Timeline::Timeline(std::vector<ZoomTrack> zoomTracks) : Timeline(std::move(zoomTracks), Options{}) {}

Timeline::Timeline(std::vector<ZoomTrack> zoomTracks, Options options)
    : music_(std::move(options.music)),
      zoomTracks_(std::move(zoomTracks)),
      clips_(std::move(options.clips)),
      cameraTracks_(std::move(options.cameraTracks)),
      captionTracks_(std::move(options.captionTracks)) {}

// Starts with one empty zoom track. Reading an empty JSON object gives no zoom track at all, so
// the two compare unequal.
Timeline Timeline::defaults() { return Timeline({ZoomTrack()}); }

Timeline Timeline::copyWith(const Changes& c) const {
    // Unset music in the changes means keep the present one, so removal needs its own flag. That
    // flag is applied last and wins even when new music is given as well.
    std::optional<MusicTrack> music = c.music ? c.music : music_;
    if (c.clearMusic) {
        music.reset();
    }
    return Timeline(c.zoomTracks.value_or(zoomTracks_),
                    Options{
                        .clips = c.clips.value_or(clips_.slices()),
                        .cameraTracks = c.cameraTracks.value_or(cameraTracks_),
                        .captionTracks = c.captionTracks.value_or(captionTracks_),
                        .music = std::move(music),
                    });
}

const std::vector<ZoomRegion>& Timeline::activeZoomRegions() const {
    // Further zoom tracks are kept and saved but are not seen through this accessor.
    return zoomTracks_.empty() ? emptyList<ZoomRegion>() : zoomTracks_.front().regions();
}

const std::vector<CameraRegion>& Timeline::activeCameraRegions() const {
    return cameraTracks_.empty() ? emptyList<CameraRegion>() : cameraTracks_.front().regions();
}

const std::vector<CaptionSegment>& Timeline::activeCaptions() const {
    return captionTracks_.empty() ? emptyList<CaptionSegment>() : captionTracks_.front().segments();
}

const CaptionTrack* Timeline::activeCaptionTrack() const {
    // Null tells a timeline without a caption track from one whose track is empty, which
    // activeCaptions cannot. The pointer refers into this timeline and must not outlive it.
    return captionTracks_.empty() ? nullptr : &captionTracks_.front();
}

Json Timeline::toJson() const {
    Json j = Json::object();
    // Absent music is written as null, which fromJson skips because it is no object, so it reads
    // back as absent.
    j["music"] = music_ ? music_->toJson() : Json(nullptr);
    j["zoomTracks"] = writeEach(zoomTracks_);
    j["clips"] = writeEach(clips_.slices());
    j["cameraTracks"] = writeEach(cameraTracks_);
    j["captionTracks"] = writeEach(captionTracks_);
    return j;
}

Timeline Timeline::fromJson(const Json& j) {
    std::optional<MusicTrack> music;
    if (const Json* m = json::field(j, "music"); m != nullptr && m->is_object()) {
        // Music is a single value that readEach does not cover, so it needs its own guard to keep
        // a failure from ending the whole load.
        try {
            music = MusicTrack::fromJson(*m);
        } catch (const std::exception&) {
            // An unreadable music bed leaves the project without music.
        }
    }
    return Timeline(readEach<ZoomTrack>(json::field(j, "zoomTracks"), &ZoomTrack::fromJson),
                    Options{
                        .clips = readEach<ClipSlice>(json::field(j, "clips"), &ClipSlice::fromJson),
                        .cameraTracks = readEach<CameraTrack>(json::field(j, "cameraTracks"), &CameraTrack::fromJson),
                        .captionTracks =
                            readEach<CaptionTrack>(json::field(j, "captionTracks"), &CaptionTrack::fromJson),
                        .music = std::move(music),
                    });
}

bool Timeline::operator==(const Timeline& o) const {
    // A field added to the timeline belongs here and in the hash below; equal timelines must hash
    // alike.
    return music_ == o.music_ && zoomTracks_ == o.zoomTracks_ && clips_ == o.clips_ &&
           cameraTracks_ == o.cameraTracks_ && captionTracks_ == o.captionTracks_;
}

}  // namespace quorvane

std::size_t std::hash<quorvane::ZoomTrack>::operator()(const quorvane::ZoomTrack& t) const noexcept {
    return quorvane::hashRange(t.regions());
}

std::size_t std::hash<quorvane::CameraTrack>::operator()(const quorvane::CameraTrack& t) const noexcept {
    return quorvane::hashRange(t.regions());
}

std::size_t std::hash<quorvane::CaptionTrack>::operator()(const quorvane::CaptionTrack& t) const noexcept {
    // Combines the source with the segments, so tracks with the same captions but different
    // sources usually hash apart.
    return quorvane::hashValues(static_cast<int>(t.source()), quorvane::hashRange(t.segments()));
}

std::size_t std::hash<quorvane::Timeline>::operator()(const quorvane::Timeline& t) const noexcept {
    // A timeline without music contributes 0 in its place, which avoids dereferencing an empty
    // optional.
    return quorvane::hashValues(t.music() ? std::hash<quorvane::MusicTrack>{}(*t.music()) : std::size_t{0},
                                quorvane::hashRange(t.zoomTracks()), quorvane::hashRange(t.clips().slices()),
                                quorvane::hashRange(t.cameraTracks()), quorvane::hashRange(t.captionTracks()));
}
