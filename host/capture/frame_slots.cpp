#include "host/capture/frame_slots.h"

#include <algorithm>

namespace host {

namespace {

// a / b rounded half away from zero (b > 0), as the encoder rounds a picture's slot.
std::int64_t roundedQuotient(std::int64_t a, std::int64_t b) {
    return a >= 0 ? (2 * a + b) / (2 * b) : -((-2 * a + b) / (2 * b));
}

}  // namespace

// A slot's repeat waits until half a frame after its own time (the slot's end), then as long
// again as a picture shown at its end may take to reach us: a frame, at least 20 ms. The
// desktop's pictures reached our PipeWire thread a median 3.7 ms after the portal sent them,
// up to 18 ms on a computer busy with twice as many threads as cores. Waiting costs only
// that the repeat is written later; its time is the slot's all the same.
FrameSlots::FrameSlots(int fps)
    : fps_(std::max(1, fps)),
      repeatAfter_(roundedQuotient(1'000'000, 2 * fps_) + std::max<std::int64_t>(roundedQuotient(1'000'000, fps_), 20'000)) {}

void FrameSlots::begin(std::int64_t micros) {
    origin_ = micros;
    last_ = 0;
    lastMicros_ = micros;
    madeUpFrom_ = 0;
}

std::int64_t FrameSlots::slotOf(std::int64_t micros) const { return roundedQuotient((micros - origin_) * fps_, 1'000'000); }

std::int64_t FrameSlots::timeOf(std::int64_t slot) const { return origin_ + roundedQuotient(slot * 1'000'000, fps_); }

FrameSlots::Step FrameSlots::next(std::int64_t now, std::optional<std::int64_t> newest, bool ending) const {
    const std::int64_t slot = std::max(last_ + 1, madeUpFrom_);
    if (newest && slotOf(*newest) > last_) {
        // Pictures come in the order they were shown: none can come any more for the slots
        // before this one's.
        if (slot < slotOf(*newest)) {
            return {Step::Kind::previous, std::max(timeOf(slot), lastMicros_ + 1)};
        }
        return {Step::Kind::newest, std::max(*newest, lastMicros_ + 1)};
    }
    // Nothing new, or a picture whose slot was filled already (it came later than we wait):
    // shown from the next slot on.
    const std::int64_t due = timeOf(slot) + (ending ? 0 : repeatAfter_);
    if (now < due) {
        return {Step::Kind::wait, due};
    }
    return {newest ? Step::Kind::newest : Step::Kind::previous, std::max(timeOf(slot), lastMicros_ + 1)};
}

void FrameSlots::written(const Step& step) {
    if (step.kind == Step::Kind::wait) {
        return;
    }
    last_ = slotOf(step.micros);
    lastMicros_ = step.micros;
}

void FrameSlots::lagged(std::int64_t now) { madeUpFrom_ = std::max(madeUpFrom_, slotOf(now) + 1); }

}  // namespace host
