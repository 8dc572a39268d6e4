#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "quorvane_engine/utils/duration.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// A JSON document or element that does not have the shape its reader needs.
class FormatException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A write to a read-only collection.
class UnsupportedOperationException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One kept piece of the recording: a cut span it owns, the trim span it plays, and its
// per-piece speed, fades, gains and cursor flags. The constructor normalises every field.
class ClipSlice {
public:
    static constexpr Duration minTrimSpan = millis(100);
    static constexpr double minSpeed = 0.25;
    static constexpr double maxSpeed = 24.0;

    struct Options {
        std::optional<Duration> trimStart;  // defaults to cutStart
        std::optional<Duration> trimEnd;    // defaults to cutEnd
        double playbackSpeed = 1.0;
        Duration fadeIn{0};
        Duration fadeOut{0};
        std::int64_t micGainPercent = 100;
        bool micMuted = false;
        std::int64_t systemGainPercent = 100;
        bool systemMuted = false;
        bool hideCursor = false;
        bool disableSmoothMouse = false;
    };

    struct Changes {
        std::optional<Duration> cutStart;
        std::optional<Duration> cutEnd;
        std::optional<Duration> trimStart;
        std::optional<Duration> trimEnd;
        std::optional<double> playbackSpeed;
        std::optional<Duration> fadeIn;
        std::optional<Duration> fadeOut;
        std::optional<std::int64_t> micGainPercent;
        std::optional<bool> micMuted;
        std::optional<std::int64_t> systemGainPercent;
        std::optional<bool> systemMuted;
        std::optional<bool> hideCursor;
        std::optional<bool> disableSmoothMouse;
    };

    // (Two overloads: a defaulted Options argument cannot be used inside its own class.)
    ClipSlice(Duration cutStart, Duration cutEnd);
    ClipSlice(Duration cutStart, Duration cutEnd, const Options& options);

    ClipSlice copyWith(const Changes& changes) const;

    // Reads the thirteen keys; throws FormatException when a cut bound is missing, not a
    // number, or the cut ends before it starts.
    static ClipSlice fromJson(const Json& json);
    Json toJson() const;

    Duration cutStart() const { return cutStart_; }
    Duration cutEnd() const { return cutEnd_; }
    Duration trimStart() const { return trimStart_; }
    Duration trimEnd() const { return trimEnd_; }
    double playbackSpeed() const { return playbackSpeed_; }
    Duration fadeIn() const { return fadeIn_; }
    Duration fadeOut() const { return fadeOut_; }
    int micGainPercent() const { return micGainPercent_; }
    bool micMuted() const { return micMuted_; }
    int systemGainPercent() const { return systemGainPercent_; }
    bool systemMuted() const { return systemMuted_; }
    bool hideCursor() const { return hideCursor_; }
    bool disableSmoothMouse() const { return disableSmoothMouse_; }

    Duration cutSpan() const { return cutEnd_ - cutStart_; }
    Duration trimSpan() const { return trimEnd_ - trimStart_; }
    Duration trimmedDuration() const { return cutSpan() - trimSpan(); }
    // The played span divided by the speed, rounded half away from zero.
    Duration editedLength() const;
    bool isLeftTrimmed() const { return cutStart_ < trimStart_; }
    bool isRightTrimmed() const { return trimEnd_ < cutEnd_; }

    // Half-open containment of a source time in the trim span.
    bool contains(Duration t) const { return trimStart_ <= t && t < trimEnd_; }

    bool operator==(const ClipSlice& other) const = default;

private:
    Duration cutStart_;
    Duration cutEnd_;
    Duration trimStart_;
    Duration trimEnd_;
    double playbackSpeed_;
    Duration fadeIn_;
    Duration fadeOut_;
    int micGainPercent_;
    bool micMuted_;
    int systemGainPercent_;
    bool systemMuted_;
    bool hideCursor_;
    bool disableSmoothMouse_;
};

struct PreparedClipTimeline;

// The slices of an edit in source order: a sorted, read-only copy. Copies share one
// identity, and with it the edited-time tables built on first use.
class SourceOrderedClipList {
public:
    using const_iterator = std::vector<ClipSlice>::const_iterator;

    SourceOrderedClipList();
    explicit SourceOrderedClipList(std::vector<ClipSlice> slices);

    std::size_t size() const { return impl_->slices.size(); }
    std::size_t length() const { return size(); }
    bool empty() const { return impl_->slices.empty(); }
    const ClipSlice& operator[](std::size_t i) const { return impl_->slices[i]; }
    const ClipSlice& at(std::size_t i) const { return impl_->slices.at(i); }
    const ClipSlice& first() const { return impl_->slices.front(); }
    const ClipSlice& last() const { return impl_->slices.back(); }
    const_iterator begin() const { return impl_->slices.cbegin(); }
    const_iterator end() const { return impl_->slices.cend(); }
    const std::vector<ClipSlice>& slices() const { return impl_->slices; }
    std::vector<ClipSlice> toVector() const { return impl_->slices; }

    // Every write fails: the list is immutable.
    [[noreturn]] void set(std::size_t, const ClipSlice&) const { rejectWrite(); }
    [[noreturn]] void add(const ClipSlice&) const { rejectWrite(); }
    [[noreturn]] void removeAt(std::size_t) const { rejectWrite(); }
    [[noreturn]] void setLength(std::size_t) const { rejectWrite(); }
    [[noreturn]] void clear() const { rejectWrite(); }

    // A process-unique identity: copies share it, no other list ever gets it.
    std::uint64_t id() const { return impl_->id; }
    bool sameListAs(const SourceOrderedClipList& other) const { return impl_ == other.impl_; }

    // Element-wise equality of the slices.
    bool operator==(const SourceOrderedClipList& other) const {
        return impl_ == other.impl_ || impl_->slices == other.impl_->slices;
    }

    // The edited-time tables, built once per list on first use.
    const PreparedClipTimeline& prepared() const;

private:
    [[noreturn]] static void rejectWrite();

    struct Impl {
        std::vector<ClipSlice> slices;
        std::uint64_t id = 0;
        // Kept with the list itself, so a table can never outlive or change lists.
        std::shared_ptr<const PreparedClipTimeline> prepared;
        std::once_flag preparedOnce;
    };
    std::shared_ptr<Impl> impl_;
};

// Lookups of this file take any list of slices: a SourceOrderedClipList, or a plain list
// which is checked for order first.
int clipSliceIndexContaining(const SourceOrderedClipList& clips, Duration t);
int clipSliceIndexContaining(const std::vector<ClipSlice>& clips, Duration t);
std::optional<ClipSlice> clipSliceContaining(const SourceOrderedClipList& clips, Duration t);
std::optional<ClipSlice> clipSliceContaining(const std::vector<ClipSlice>& clips, Duration t);
// The containing slice; in a gap or past the end the last slice; on an empty list a
// zero-length placeholder.
ClipSlice clipSliceAt(const SourceOrderedClipList& clips, Duration t);
ClipSlice clipSliceAt(const std::vector<ClipSlice>& clips, Duration t);
// The containment search itself over n slices: a binary search when they are sorted by
// trimStart, else the first match in list order.
int clipSliceIndexContaining(const ClipSlice* slices, std::size_t n, bool sorted, Duration t);

}  // namespace quorvane

template <>
struct std::hash<quorvane::ClipSlice> {
    std::size_t operator()(const quorvane::ClipSlice& s) const noexcept;
};
