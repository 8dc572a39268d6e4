#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <vector>

#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/zoom_look.h"
#include "quorvane_engine/models/zoom_region.h"
#include "quorvane_engine/services/cursor_interaction.h"
#include "quorvane_engine/services/interaction_classifier.h"

namespace quorvane {

// Suggests zoom regions from the presses of a cursor track: nearby presses are grouped and each
// group becomes one region whose zoom, framing and timing follow from the kinds of press in it.
// Pure: no state is kept between calls.
class AutoZoomDetector {
public:
    // Ramps and shortest hold of a region made from several presses.
    static constexpr Duration enterDuration = std::chrono::milliseconds(500);
    static constexpr Duration exitDuration = std::chrono::milliseconds(500);
    static constexpr Duration minHold = std::chrono::milliseconds(1800);
    // Presses closer than this (end of the group to start of the next) may share a region.
    static constexpr Duration clusterGap = std::chrono::milliseconds(1200);
    // Suggestions that would zoom less than this are not worth making.
    static constexpr double minZoom = 1.25;
    // A group without a cursor-following press spans at most this long.
    static constexpr Duration maxGroupSpan = std::chrono::seconds(6);
    // A suggestion's zoom stands still this long before its first press: the ramp in has
    // ended by the time the action happens.
    static constexpr Duration settleMargin = std::chrono::milliseconds(150);
    // Shortest full-zoom stretch worth showing; a shorter suggestion (cut by the end of the
    // video) would be a blip in and straight out, and is dropped.
    static constexpr Duration minFullZoomHold = std::chrono::milliseconds(500);
    // The default screen animation preset's ramp scale.
    static constexpr double defaultRampDurationScale = 1.7;

    // Regions sorted by start time, possibly none. rampDurationScale is the project's screen
    // animation preset's: ramps are that much longer than the regions' ramp durations.
    std::vector<ZoomRegion> detect(const CursorRecording& recording, const ZoomLook& defaultLook,
                                   Duration videoDuration, QSizeF videoSize,
                                   double rampDurationScale = defaultRampDurationScale) const;
    std::vector<ZoomRegion> detect(const std::vector<CursorPosition>& samples, const ZoomLook& defaultLook,
                                   Duration videoDuration, QSizeF videoSize,
                                   double rampDurationScale = defaultRampDurationScale) const;

private:
    static bool inBounds(const CursorInteraction& press, QSizeF videoSize);
    std::vector<std::vector<CursorInteraction>> cluster(std::vector<CursorInteraction> presses,
                                                        QSizeF videoSize) const;
    std::optional<ZoomRegion> buildRegion(const std::vector<CursorInteraction>& group, QSizeF videoSize,
                                          Duration videoDuration, const ZoomLook& look, double rampScale) const;
    static QRectF clipToVideo(const QRectF& r, QSizeF videoSize);
    static double fitZoom(const QRectF& r, QSizeF videoSize);
    static QRectF rectFor(QPointF centre, double zoom, QSizeF videoSize);
    std::vector<ZoomRegion> mergeAdjacent(std::vector<ZoomRegion> regions, QSizeF videoSize) const;

    InteractionClassifier classifier_;
};

}  // namespace quorvane
