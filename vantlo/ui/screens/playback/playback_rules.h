#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/timeline/trim_selection.h"

namespace vantlo {

using SourceDuration = std::chrono::microseconds;

// Index of the first slice whose played span [trimStart, trimEnd) holds t; -1 when none.
int activeSliceIndex(const quorvane::SourceOrderedClipList& clips, SourceDuration t);
// The speed to play at t: 1 without slices, the holding slice's, else that of clipSliceAt.
double effectiveClipSpeedAt(const quorvane::SourceOrderedClipList& clips, SourceDuration t);
// Where playback must jump from t: none inside a slice or without slices; the next slice's
// start in a gap; the last slice's end after it.
std::optional<SourceDuration> shouldSeekOnTick(const quorvane::SourceOrderedClipList& clips, SourceDuration t);

// The timeline's hover preview: the picture follows the pointer while the committed
// position (where the playhead stays) only changes on a real seek.
class HoverScrubController {
public:
    using SeekFunction = std::function<void(SourceDuration)>;

    HoverScrubController(SeekFunction seek, SourceDuration committed, bool hovering = false)
        : seek_(std::move(seek)), committed_(committed), hovering_(hovering) {}

    void hoverSeek(SourceDuration source);
    void hoverEnd();
    void seek(SourceDuration source);
    void seekToStart();
    void seekToEnd(SourceDuration duration);
    void track(SourceDuration source);

    SourceDuration committedPosition() const { return committed_; }
    bool hovering() const { return hovering_; }

private:
    SeekFunction seek_;
    SourceDuration committed_;
    bool hovering_;
};

// Stops playback at the end of the selection.
class TrimController {
public:
    TrimController(std::function<void()> pause, std::function<void(SourceDuration)> seek)
        : pause_(std::move(pause)), seek_(std::move(seek)) {}

    void setSelection(std::optional<quorvane::TrimSelection> selection) { selection_ = selection; }
    const std::optional<quorvane::TrimSelection>& selection() const { return selection_; }
    void enforce(bool isPlaying, SourceDuration position);

private:
    std::function<void()> pause_;
    std::function<void(SourceDuration)> seek_;
    std::optional<quorvane::TrimSelection> selection_;
};

}  // namespace vantlo
