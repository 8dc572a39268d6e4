/*
 * Normalises single clips, keeps a sorted list of them, and finds the clip that covers a source
 * time. Clips made by copyWith and fromJson pass through the main constructor, so gains, speed and
 * trims are brought into range in one place. SourceOrderedClipList sorts once when built, which
 * lets its lookups use a binary search and its timeline table be built on first demand. Plain
 * vectors go through the same lookup but are tested for order on each call.
 */
#include "quorvane_engine/models/clip_slice.h"

#include "quorvane_engine/utils/json_util.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "quorvane_engine/timeline/edited_time.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

namespace {

// Takes 64 bits so that a huge stored number is clamped before it is narrowed: 250 becomes 200 and
// -5 becomes 0.
int clampGain(std::int64_t gain) { return static_cast<int>(std::clamp<std::int64_t>(gain, 0, 200)); }

double normaliseSpeed(double speed) {
    // Tested first because a NaN fails both comparisons in std::clamp and would pass through it.
    // Infinity also becomes 1.0, not maxSpeed.
    if (!std::isfinite(speed)) {
        return 1.0;
    }
    return std::clamp(speed, ClipSlice::minSpeed, ClipSlice::maxSpeed);
}

// Shared by all lists in the process and atomic, so lists built on different threads still get
// different ids.
std::atomic<std::uint64_t> nextClipListId{1};

}  // namespace

ClipSlice::ClipSlice(Duration cutStart, Duration cutEnd) : ClipSlice(cutStart, cutEnd, Options{}) {}

ClipSlice::ClipSlice(Duration cutStart, Duration cutEnd, const Options& o)
    : cutStart_(cutStart),
      cutEnd_(cutEnd),
      playbackSpeed_(normaliseSpeed(o.playbackSpeed)),
      fadeIn_(o.fadeIn),
      fadeOut_(o.fadeOut),
      micGainPercent_(clampGain(o.micGainPercent)),
      micMuted_(o.micMuted),
      systemGainPercent_(clampGain(o.systemGainPercent)),
      systemMuted_(o.systemMuted),
      hideCursor_(o.hideCursor),
      disableSmoothMouse_(o.disableSmoothMouse) {
    // trimStart first, then trimEnd against the normalised trimStart; on a cut shorter
    // than the minimum the cut bounds win and the slice plays whole.
    const Duration ts = o.trimStart.value_or(cutStart);
    const Duration te = o.trimEnd.value_or(cutEnd);
    // With a cut of 0 to 10 s and a trimStart of 12 s, the start moves back to 10 s minus
    // minTrimSpan and the end stays at 10 s. The cut bound is applied outermost on both lines so
    // that it wins; std::clamp would not do, as its bounds cross on a very short cut.
    trimStart_ = std::max(cutStart, std::min(ts, cutEnd - minTrimSpan));
    trimEnd_ = std::min(cutEnd, std::max(te, trimStart_ + minTrimSpan));
}

// Current trims are passed as explicit values, so they do not follow a widened cut: a clip cut and
// trimmed to 0..10 s still plays 0..10 s after cutEnd moves to 20 s. A narrowed cut pulls them in.
ClipSlice ClipSlice::copyWith(const Changes& c) const {
    return ClipSlice(c.cutStart.value_or(cutStart_), c.cutEnd.value_or(cutEnd_),
                     Options{
                         .trimStart = c.trimStart.value_or(trimStart_),
                         .trimEnd = c.trimEnd.value_or(trimEnd_),
                         .playbackSpeed = c.playbackSpeed.value_or(playbackSpeed_),
                         .fadeIn = c.fadeIn.value_or(fadeIn_),
                         .fadeOut = c.fadeOut.value_or(fadeOut_),
                         .micGainPercent = c.micGainPercent.value_or(micGainPercent_),
                         .micMuted = c.micMuted.value_or(micMuted_),
                         .systemGainPercent = c.systemGainPercent.value_or(systemGainPercent_),
                         .systemMuted = c.systemMuted.value_or(systemMuted_),
                         .hideCursor = c.hideCursor.value_or(hideCursor_),
                         .disableSmoothMouse = c.disableSmoothMouse.value_or(disableSmoothMouse_),
                     });
}

Duration ClipSlice::editedLength() const {
    const Duration span = trimSpan();
    // Written as a negation so that NaN is caught along with zero and negative speeds before the
    // division.
    if (!(playbackSpeed_ > 0)) {
        return span;
    }
    // A 10 s span at speed 2.0 gives 5000000 microseconds.
    return roundMicros(static_cast<double>(span.count()) / playbackSpeed_);
}

ClipSlice ClipSlice::fromJson(const Json& j) {
    const auto cutStart = json::truncatedInt(j, "cutStartMicros");
    const auto cutEnd = json::truncatedInt(j, "cutEndMicros");
    // Only the cut bounds are mandatory; the other keys have defaults. Equal bounds are accepted
    // and give an empty clip.
    if (!cutStart || !cutEnd) {
        throw FormatException("ClipSlice.fromJson: cutStartMicros and cutEndMicros are required");
    }
    // A cut that ends before it starts would give negative edited lengths and break
    // every edited-time table, so such a clip is refused like a missing one.
    if (*cutEnd < *cutStart) {
        throw FormatException("ClipSlice.fromJson: cutEndMicros lies before cutStartMicros");
    }
    const Duration cs(*cutStart);
    const Duration ce(*cutEnd);
    Options o;
    // A missing trim takes the cut bound, so such a clip plays its whole cut. Stored trims outside
    // the cut are corrected by the constructor at the end.
    o.trimStart = Duration(json::truncatedInt(j, "trimStartMicros").value_or(cs.count()));
    o.trimEnd = Duration(json::truncatedInt(j, "trimEndMicros").value_or(ce.count()));
    o.playbackSpeed = json::real(j, "playbackSpeed").value_or(1.0);
    o.fadeIn = Duration(json::truncatedInt(j, "fadeInMicros").value_or(0));
    o.fadeOut = Duration(json::truncatedInt(j, "fadeOutMicros").value_or(0));
    o.micGainPercent = json::truncatedInt(j, "micGainPercent").value_or(100);
    o.micMuted = json::boolean(j, "micMuted").value_or(false);
    o.systemGainPercent = json::truncatedInt(j, "systemGainPercent").value_or(100);
    o.systemMuted = json::boolean(j, "systemMuted").value_or(false);
    o.hideCursor = json::boolean(j, "hideCursor").value_or(false);
    o.disableSmoothMouse = json::boolean(j, "disableSmoothMouse").value_or(false);
    return ClipSlice(cs, ce, o);
}

Json ClipSlice::toJson() const {
    Json j = Json::object();
    j["cutStartMicros"] = cutStart_.count();
    j["cutEndMicros"] = cutEnd_.count();
    j["trimStartMicros"] = trimStart_.count();
    j["trimEndMicros"] = trimEnd_.count();
    j["playbackSpeed"] = json::realValue(playbackSpeed_);
    j["fadeInMicros"] = fadeIn_.count();
    j["fadeOutMicros"] = fadeOut_.count();
    j["micGainPercent"] = micGainPercent_;
    j["micMuted"] = micMuted_;
    j["systemGainPercent"] = systemGainPercent_;
    j["systemMuted"] = systemMuted_;
    j["hideCursor"] = hideCursor_;
    j["disableSmoothMouse"] = disableSmoothMouse_;
    return j;
}

SourceOrderedClipList::SourceOrderedClipList() : SourceOrderedClipList(std::vector<ClipSlice>{}) {}

// Orders by trimStart, then by trimEnd to settle equal starts. The lookups and prepared() rely on
// this order and do not check it again.
SourceOrderedClipList::SourceOrderedClipList(std::vector<ClipSlice> slices) : impl_(std::make_shared<Impl>()) {
    std::sort(slices.begin(), slices.end(), [](const ClipSlice& a, const ClipSlice& b) {
        if (a.trimStart() != b.trimStart()) {
            return a.trimStart() < b.trimStart();
        }
        return a.trimEnd() < b.trimEnd();
    });
    impl_->slices = std::move(slices);
    // Relaxed order is enough, since the id only has to be unique and no other data is published
    // through the counter.
    impl_->id = nextClipListId.fetch_add(1, std::memory_order_relaxed);
}

// The first call builds the table, and callers arriving meanwhile wait for it. If the build
// throws, the once flag stays unset and the next call tries again. The reference points into impl_
// and must not outlive it.
const PreparedClipTimeline& SourceOrderedClipList::prepared() const {
    std::call_once(impl_->preparedOnce, [this] {
        impl_->prepared = std::make_shared<const PreparedClipTimeline>(
            PreparedClipTimeline::build(impl_->slices.data(), impl_->slices.size(), /*knownSorted=*/true));
    });
    return *impl_->prepared;
}

void SourceOrderedClipList::rejectWrite() { throw UnsupportedOperationException("immutable clip list"); }

namespace {

// Equal starts count as sorted, as do lists of zero or one clip.
bool isSortedByTrimStart(const std::vector<ClipSlice>& clips) {
    for (std::size_t i = 1; i < clips.size(); ++i) {
        if (clips[i].trimStart() < clips[i - 1].trimStart()) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Returns -1 when no slice is found. The sorted flag is a promise by the caller; a wrong true
// makes the binary search meaningless.
int clipSliceIndexContaining(const ClipSlice* data, std::size_t n, bool sorted, Duration t) {
    if (n == 0) {
        return -1;
    }
    if (sorted) {
        // Last slice whose trimStart <= t.
        const ClipSlice* it = std::upper_bound(data, data + n, t, [](Duration v, const ClipSlice& s) {
            return v < s.trimStart();
        });
        // The time lies before the first slice.
        if (it == data) {
            return -1;
        }
        // For starts 0, 10 and 20 s and t = 12 s, the search stops at index 2, so index 1 is the
        // candidate. Only that slice is tested, so this branch expects slices that do not overlap;
        // a time in a gap gives -1.
        const auto idx = static_cast<int>(it - data) - 1;
        return t < data[idx].trimEnd() ? idx : -1;
    }
    // Without an order each slice has to be tried, and the first match in list order wins.
    for (std::size_t i = 0; i < n; ++i) {
        if (data[i].contains(t)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

namespace {

// Gives callers a slice in every case: an empty list yields a zero-length one at 0, and a time
// outside all slices yields the last, even when it lies before the first.
ClipSlice sliceAtOrLast(const std::vector<ClipSlice>& clips, int idx) {
    if (clips.empty()) {
        return ClipSlice(Duration(0), Duration(0));
    }
    return idx >= 0 ? clips[static_cast<std::size_t>(idx)] : clips.back();
}

}  // namespace

int clipSliceIndexContaining(const SourceOrderedClipList& clips, Duration t) {
    // The constructor has sorted the slices, so the flag can be true without a test.
    return clipSliceIndexContaining(clips.slices().data(), clips.size(), true, t);
}

// The order test walks the vector, so this lookup takes linear time even when the search itself is
// binary.
int clipSliceIndexContaining(const std::vector<ClipSlice>& clips, Duration t) {
    return clipSliceIndexContaining(clips.data(), clips.size(), isSortedByTrimStart(clips), t);
}

// Returns a copy, so the result does not depend on the list staying alive.
std::optional<ClipSlice> clipSliceContaining(const SourceOrderedClipList& clips, Duration t) {
    const int idx = clipSliceIndexContaining(clips, t);
    return idx < 0 ? std::nullopt : std::optional<ClipSlice>(clips[static_cast<std::size_t>(idx)]);
}

std::optional<ClipSlice> clipSliceContaining(const std::vector<ClipSlice>& clips, Duration t) {
    const int idx = clipSliceIndexContaining(clips, t);
    return idx < 0 ? std::nullopt : std::optional<ClipSlice>(clips[static_cast<std::size_t>(idx)]);
}

ClipSlice clipSliceAt(const SourceOrderedClipList& clips, Duration t) {
    return sliceAtOrLast(clips.slices(), clipSliceIndexContaining(clips, t));
}

ClipSlice clipSliceAt(const std::vector<ClipSlice>& clips, Duration t) {
    return sliceAtOrLast(clips, clipSliceIndexContaining(clips, t));
}

}  // namespace quorvane

// Hashes the normalised values, so clips built with a gain of 250 and of 200 hash alike if all
// else is equal.
std::size_t std::hash<quorvane::ClipSlice>::operator()(const quorvane::ClipSlice& s) const noexcept {
    return quorvane::hashValues(s.cutStart().count(), s.cutEnd().count(), s.trimStart().count(),
                                s.trimEnd().count(), s.playbackSpeed(), s.fadeIn().count(), s.fadeOut().count(),
                                s.micGainPercent(), s.micMuted(), s.systemGainPercent(), s.systemMuted(),
                                s.hideCursor(), s.disableSmoothMouse());
}
