#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "quorvane_engine/models/cursor_recording.h"

namespace quorvane {

// Which sample list (and which state of it) a recording holds. Keyed by a weak reference
// to the list, so that a later recording made at the same address never passes for an
// earlier one, and nothing is kept alive by being remembered.
class CursorTrackIdentity {
public:
    CursorTrackIdentity() = default;
    static CursorTrackIdentity of(const CursorRecording& recording) {
        CursorTrackIdentity id;
        id.samples_ = recording.positionsSnapshot();
        id.version_ = recording.version();
        return id;
    }

    // The same list, still alive, at the same change count.
    bool matches(const CursorRecording& recording) const {
        if (samples_.expired() || version_ != recording.version()) {
            return false;
        }
        const auto current = recording.positionsSnapshot();
        return !samples_.owner_before(current) && !current.owner_before(samples_);
    }

    bool operator==(const CursorTrackIdentity& other) const {
        return version_ == other.version_ && !samples_.expired() && !samples_.owner_before(other.samples_) &&
               !other.samples_.owner_before(samples_);
    }

private:
    std::weak_ptr<const std::vector<CursorPosition>> samples_;
    std::uint64_t version_ = 0;
};

// A process-wide cache of one value derived from a recording's samples, rebuilt when the
// samples change; entries of released recordings are dropped on the next insertion. Safe
// from any thread (the focal tracks are simulated in the background): a value is built once,
// under the lock, and a thread that needs it meanwhile waits for it.
template <typename T>
class CursorTrackCache {
public:
    // The cached value for this recording when it was built at the recording's current
    // change count and accept(value) holds; otherwise build() replaces it.
    template <typename Accept, typename Build>
    std::shared_ptr<const T> get(const CursorRecording& recording, Accept accept, Build build) {
        std::lock_guard lock(mutex_);
        const std::weak_ptr<const std::vector<CursorPosition>> key = recording.positionsSnapshot();
        const auto it = entries_.find(key);
        if (it != entries_.end() && it->second.version == recording.version() && accept(*it->second.value)) {
            return it->second.value;
        }
        std::shared_ptr<const T> value = build();
        std::erase_if(entries_, [](const auto& entry) { return entry.first.expired(); });
        entries_[key] = Entry{recording.version(), value};
        return value;
    }

private:
    struct Entry {
        std::uint64_t version;
        std::shared_ptr<const T> value;
    };
    std::mutex mutex_;
    std::map<std::weak_ptr<const std::vector<CursorPosition>>, Entry, std::owner_less<>> entries_;
};

}  // namespace quorvane
