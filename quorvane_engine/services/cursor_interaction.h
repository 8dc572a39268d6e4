#pragma once

#include <QPointF>
#include <QRectF>

#include "quorvane_engine/utils/duration.h"

namespace quorvane {

// What one press of the mouse button was doing.
enum class InteractionKind { click, textEntry, drag, textSelection };

// One classified press: times from the start of the recording, positions in video pixels.
class CursorInteraction {
public:
    CursorInteraction(InteractionKind kind, Duration start, Duration end, QPointF anchor, QRectF bounds)
        : kind_(kind), start_(start), end_(end), anchor_(anchor), bounds_(bounds) {}

    InteractionKind kind() const { return kind_; }
    Duration start() const { return start_; }
    Duration end() const { return end_; }
    // Where the press began.
    QPointF anchor() const { return anchor_; }
    // Smallest rectangle holding every sample of the press (may have zero width or height).
    QRectF bounds() const { return bounds_; }
    Duration gesture() const { return end_ - start_; }

private:
    InteractionKind kind_;
    Duration start_;
    Duration end_;
    QPointF anchor_;
    QRectF bounds_;
};

}  // namespace quorvane
