#pragma once

#include "quorvane_engine/services/cursor_interaction.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

// The zoom template that a kind of press suggests.
class ZoomShape {
public:
    constexpr ZoomShape(double zoomLevel, Duration enterDuration, Duration holdDuration, Duration exitDuration,
                        bool followCursor, bool holdGrows, bool fitToBounds)
        : zoomLevel_(zoomLevel),
          enterDuration_(enterDuration),
          holdDuration_(holdDuration),
          exitDuration_(exitDuration),
          followCursor_(followCursor),
          holdGrows_(holdGrows),
          fitToBounds_(fitToBounds) {}

    static const ZoomShape& forKind(InteractionKind kind);

    double zoomLevel() const { return zoomLevel_; }
    Duration enterDuration() const { return enterDuration_; }
    Duration holdDuration() const { return holdDuration_; }
    Duration exitDuration() const { return exitDuration_; }
    bool followCursor() const { return followCursor_; }
    bool holdGrows() const { return holdGrows_; }
    bool fitToBounds() const { return fitToBounds_; }

    // The hold, lengthened by the press's own length for kinds whose hold grows (at most 6 s).
    Duration effectiveHold(Duration gesture) const;

private:
    double zoomLevel_;
    Duration enterDuration_;
    Duration holdDuration_;
    Duration exitDuration_;
    bool followCursor_;
    bool holdGrows_;
    bool fitToBounds_;
};

}  // namespace quorvane
