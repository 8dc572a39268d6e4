/*
 * Finds each unbroken run of clicked samples and turns it into one press. classify finds the runs,
 * and build measures a run and picks its kind from how far and how long it went and from the
 * cursor shape that stateBefore reports. Samples must be in time order.
 */
#include "quorvane_engine/services/interaction_classifier.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

std::vector<CursorInteraction> InteractionClassifier::classify(const CursorRecording& recording,
                                                               QSizeF videoSize) const {
    return classify(recording.positions(), videoSize);
}

std::vector<CursorInteraction> InteractionClassifier::classify(const std::vector<CursorPosition>& samples,
                                                               QSizeF videoSize) const {
    std::vector<CursorInteraction> presses;
    if (samples.size() < 2) return presses;
    const double diagonal = std::hypot(videoSize.width(), videoSize.height());
    size_t i = 0;
    while (i < samples.size()) {
        if (!samples[i].isClicked()) {
            ++i;
            continue;
        }
        // Extends the run to its last clicked sample; a button still down when the track ends
        // closes the press at the final sample.
        size_t last = i;
        while (last + 1 < samples.size() && samples[last + 1].isClicked()) ++last;
        presses.push_back(build(samples, i, last, diagonal));
        i = last + 1;
    }
    return presses;
}

CursorInteraction InteractionClassifier::build(const std::vector<CursorPosition>& samples, size_t first,
                                               size_t last, double diagonal) const {
    const CursorPosition& a = samples[first];
    const CursorPosition& b = samples[last];
    double minX = a.x(), maxX = a.x(), minY = a.y(), maxY = a.y();
    for (size_t k = first; k <= last; ++k) {
        minX = std::min(minX, samples[k].x());
        maxX = std::max(maxX, samples[k].x());
        minY = std::min(minY, samples[k].y());
        maxY = std::max(maxY, samples[k].y());
    }
    const Duration start(a.timestampMicros());
    const Duration end(b.timestampMicros());
    // Measured from first to last sample, not along the path: a press that circles back to its
    // start counts as not moved, though its bounds still cover the whole path.
    const double dx = std::abs(b.x() - a.x());
    const double dy = std::abs(b.y() - a.y());
    const double displacement = std::hypot(dx, dy);
    const bool overText = stateBefore(samples, first) == CursorState::iBeam;

    InteractionKind kind;
    // In a 1920 by 1080 video the diagonal is about 2203, so a drag needs more than 44 pixels and
    // at least 200 ms. Over text, 90 across and 40 down selects (90 > 72), while 60 across and 40
    // down is a drag.
    if (displacement > minDisplacement * diagonal && end - start >= minDragDuration)
        kind = overText && dx > selectionRatio * dy ? InteractionKind::textSelection : InteractionKind::drag;
    else
        kind = overText ? InteractionKind::textEntry : InteractionKind::click;
    return CursorInteraction(kind, start, end, QPointF(a.x(), a.y()),
                             QRectF(QPointF(minX, minY), QPointF(maxX, maxY)));
}

CursorState InteractionClassifier::stateBefore(const std::vector<CursorPosition>& samples, size_t first) const {
    const std::int64_t earliest = samples[first].timestampMicros() - stateLookback.count();
    // Counts in order of first meeting, so that a tie goes to the shape seen nearest the press.
    std::vector<std::pair<CursorState, int>> counts;
    // Walks back from the sample before the press. The bound on first keeps the unsigned index
    // from wrapping, and the break relies on ascending timestamps.
    for (size_t back = 1; back <= size_t(stateLookbackSamples) && back <= first; ++back) {
        const CursorPosition& s = samples[first - back];
        if (s.timestampMicros() < earliest) break;
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == s.state(); });
        if (it == counts.end())
            counts.emplace_back(s.state(), 1);
        else
            ++it->second;
    }
    // Without a recent earlier sample, as when the track begins with the button down, the press's
    // own first shape decides.
    if (counts.empty()) return samples[first].state();
    auto best = counts.begin();
    // The strict comparison is what lets the earlier entry win a tie.
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it->second > best->second) best = it;
    return best->first;
}

}  // namespace quorvane
