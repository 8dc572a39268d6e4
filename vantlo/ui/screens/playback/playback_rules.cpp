/*
 * Decides from the clip list and a source time which slice plays, how fast, and where playback
 * must jump, and steers seeks for hover scrubbing and for the end of the trim. The free functions
 * only look things up; the two controllers act through the callbacks they were given.
 */
#include "vantlo/ui/screens/playback/playback_rules.h"

#include "quorvane_engine/timeline/edited_time.h"

namespace vantlo {

int activeSliceIndex(const quorvane::SourceOrderedClipList& clips, SourceDuration t) {
    // A binary search over the source-ordered list: this runs on every frame.
    return quorvane::clipSliceIndexContaining(clips, t);
}

double effectiveClipSpeedAt(const quorvane::SourceOrderedClipList& clips, SourceDuration t) {
    if (clips.empty()) return 1.0;
    const int index = activeSliceIndex(clips, t);
    if (index >= 0) return clips[static_cast<std::size_t>(index)].playbackSpeed();
    return quorvane::clipSliceAt(clips, t).playbackSpeed();
}

std::optional<SourceDuration> shouldSeekOnTick(const quorvane::SourceOrderedClipList& clips, SourceDuration t) {
    if (clips.empty() || activeSliceIndex(clips, t) >= 0) return std::nullopt;
    // With slices 0–2 s and 5–8 s, a time of 3 s gives 5 s; 9 s has no next slice and gives 8 s.
    if (const auto next = quorvane::nextPlayPosition(clips, t)) return next;
    return clips.last().trimEnd();
}

void HoverScrubController::hoverSeek(SourceDuration source) {
    hovering_ = true;
    seek_(source);
}

void HoverScrubController::hoverEnd() {
    if (!hovering_) return;
    // The seek runs while hovering_ is still true, so a track call it triggers cannot overwrite
    // committed_.
    seek_(committed_);
    hovering_ = false;
}

void HoverScrubController::seek(SourceDuration source) {
    hovering_ = false;
    committed_ = source;
    seek_(source);
}

void HoverScrubController::seekToStart() {
    hovering_ = false;
    committed_ = SourceDuration(0);
    seek_(SourceDuration(0));
}

void HoverScrubController::seekToEnd(SourceDuration duration) {
    hovering_ = false;
    // The target is 1 ms before the end: 9.999 s for a 10 s movie. An unknown duration seeks
    // nowhere.
    if (duration > SourceDuration(0)) seek_(duration - SourceDuration(1000));
}

void HoverScrubController::track(SourceDuration source) {
    if (!hovering_) committed_ = source;
}

void TrimController::enforce(bool isPlaying, SourceDuration position) {
    if (!selection_ || !isPlaying || position < selection_->end()) return;
    pause_();
    seek_(selection_->end());
}

}  // namespace vantlo
