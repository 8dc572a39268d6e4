#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quorvane_engine/models/keystroke_event.h"

namespace quorvane {

// A run of presses of one key label, each within 1.5 s of the previous one.
class KeystrokeGroup {
public:
    static constexpr std::int64_t maxGapMicros = 1'500'000;

    KeystrokeGroup(std::string label, std::int64_t startMicros, std::int64_t endMicros, int count)
        : label_(std::move(label)), startMicros_(startMicros), endMicros_(endMicros), count_(count < 1 ? 1 : count) {}

    const std::string& label() const { return label_; }
    std::int64_t startMicros() const { return startMicros_; }
    std::int64_t endMicros() const { return endMicros_; }
    int count() const { return count_; }

private:
    std::string label_;
    std::int64_t startMicros_;
    std::int64_t endMicros_;
    int count_;
};

// Folds events, in the order given (callers pass them in time order, usually filtered by
// kind and by the overlay's disabled keys), into runs of one label; the gap is measured
// from the run's last press.
std::vector<KeystrokeGroup> coalesceKeystrokes(const std::vector<KeystrokeEvent>& events);

}  // namespace quorvane
