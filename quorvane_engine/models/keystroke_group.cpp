/*
 * Groups key presses in one pass, comparing each press with the newest run alone, so another label
 * in between ends a run.
 */
#include "quorvane_engine/models/keystroke_group.h"

namespace quorvane {

std::vector<KeystrokeGroup> coalesceKeystrokes(const std::vector<KeystrokeEvent>& events) {
    std::vector<KeystrokeGroup> groups;
    for (const auto& e : events) {
        if (!groups.empty()) {
            const auto& last = groups.back();
            // Equal labels at 0, 1.0 and 2.4 s form one run of 3, as the last gap is 1.4 s.
            if (e.label() == last.label() && e.timestampMicros() - last.endMicros() <= KeystrokeGroup::maxGapMicros) {
                groups.back() = KeystrokeGroup(last.label(), last.startMicros(), e.timestampMicros(), last.count() + 1);
                continue;
            }
        }
        groups.emplace_back(e.label(), e.timestampMicros(), e.timestampMicros(), 1);
    }
    return groups;
}

}  // namespace quorvane
