#pragma once

#include <QSizeF>

#include <vector>

#include "quorvane_engine/models/cursor_position.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/services/cursor_interaction.h"

namespace quorvane {

// Splits a cursor track into presses of the mouse button and tells what each was: a click,
// typing into a text field, a drag or a text selection.
class InteractionClassifier {
public:
    // Movement (fraction of the video's diagonal) and length above which a press is a drag.
    static constexpr double minDisplacement = 0.02;
    static constexpr Duration minDragDuration = std::chrono::milliseconds(200);
    // A drag that started over text and ran this much more across than down selects text.
    static constexpr double selectionRatio = 1.8;
    // How far before a press the cursor shape is looked up, and at most how many samples.
    static constexpr Duration stateLookback = std::chrono::milliseconds(50);
    static constexpr int stateLookbackSamples = 64;

    // The presses in recording order; none for fewer than two samples.
    std::vector<CursorInteraction> classify(const CursorRecording& recording, QSizeF videoSize) const;
    std::vector<CursorInteraction> classify(const std::vector<CursorPosition>& samples, QSizeF videoSize) const;

private:
    CursorInteraction build(const std::vector<CursorPosition>& samples, size_t first, size_t last,
                            double diagonal) const;
    // The shape the cursor mostly had just before a press: the shape over text tells typing
    // and selecting apart from clicking and dragging.
    CursorState stateBefore(const std::vector<CursorPosition>& samples, size_t first) const;
};

}  // namespace quorvane
