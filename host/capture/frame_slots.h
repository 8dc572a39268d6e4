#pragma once

#include <cstdint>
#include <optional>

namespace host {

// The encoder's frame slots of one reader's stream, and what the picture pipe writes into
// them when its source sends pictures only as the screen changes. The encoder counts slots
// from the stream's first picture, puts each picture in the slot nearest its time and keeps
// only the first picture of a slot. So a new picture is written as soon as it comes, with
// its own time, when its slot is free; a slot that got none is given the picture shown
// before, stamped with the slot's own time, but only once no picture can still come for it
// (one is shown before it reaches us), or at once when a newer picture shows that none will.
// A repeat thus never takes the slot of a picture that came a little late, and every slot
// keeps a picture. All times are wall-clock microseconds.
class FrameSlots {
public:
    // What to write next: nothing before `micros` (at the reader's end: nothing more), the
    // picture written last again, or the newest picture; stamped `micros`.
    struct Step {
        enum class Kind { wait, previous, newest };
        Kind kind = Kind::wait;
        std::int64_t micros = 0;
    };

    explicit FrameSlots(int fps);

    // The stream's first picture, written at `micros`: slot 0.
    void begin(std::int64_t micros);
    // The next step at `now`, given the time the newest picture was taken when it was not
    // written yet. At the reader's end every slot up to `now` is filled, without waiting.
    Step next(std::int64_t now, std::optional<std::int64_t> newest, bool ending = false) const;
    // A step other than a wait was written.
    void written(const Step& step);
    // The reader took longer than a frame to take a picture: the slots that passed meanwhile,
    // up to the one of `now`, are not made up (they would only make it lag more); a new
    // picture is still written in its own slot.
    void lagged(std::int64_t now);

    std::int64_t slotOf(std::int64_t micros) const;
    std::int64_t timeOf(std::int64_t slot) const;
    // How long after its own time a slot that got no picture gets a repeat.
    std::int64_t repeatAfter() const { return repeatAfter_; }
    std::int64_t period() const { return timeOf(1) - timeOf(0); }

private:
    int fps_;
    std::int64_t repeatAfter_;
    std::int64_t origin_ = 0;
    std::int64_t last_ = 0;
    std::int64_t lastMicros_ = 0;
    std::int64_t madeUpFrom_ = 0;
};

}  // namespace host
