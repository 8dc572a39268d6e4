/*
 * Turns cursor presses into zoom regions in stages. The classifier's presses are filtered to those
 * that begin inside the video, clustered by time and place, and built into at most one region per
 * cluster; neighbouring regions are then merged, and those with too little time at full zoom are
 * removed. Merging has to come before that removal, so that a short region can survive as part of
 * its neighbour. Both cluster and mergeAdjacent sort by start time and compare only with the
 * latest group or region.
 */
#include "quorvane_engine/services/auto_zoom_detector.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quorvane_engine/services/zoom_shape.h"

namespace quorvane {

namespace {

// Union by edges: QRectF::united ignores rectangles of zero size, and a single click's
// bounds are exactly that.
QRectF unionOf(const QRectF& a, const QRectF& b) {
    // Clicks at (100, 100) and (300, 200), both without size, give a rectangle of 200 by 100.
    return QRectF(QPointF(std::min(a.left(), b.left()), std::min(a.top(), b.top())),
                  QPointF(std::max(a.right(), b.right()), std::max(a.bottom(), b.bottom())));
}

Rect toRect(const QRectF& r) { return Rect::fromLTWH(r.left(), r.top(), r.width(), r.height()); }

QRectF toQRectF(const Rect& r) { return QRectF(QPointF(r.left, r.top), QPointF(r.right, r.bottom)); }

}  // namespace

std::vector<ZoomRegion> AutoZoomDetector::detect(const CursorRecording& recording, const ZoomLook& defaultLook,
                                                 Duration videoDuration, QSizeF videoSize,
                                                 double rampDurationScale) const {
    return detect(recording.positions(), defaultLook, videoDuration, videoSize, rampDurationScale);
}

std::vector<ZoomRegion> AutoZoomDetector::detect(const std::vector<CursorPosition>& samples,
                                                 const ZoomLook& defaultLook, Duration videoDuration,
                                                 QSizeF videoSize, double rampDurationScale) const {
    // A scale that is zero, negative, infinite or NaN counts as 1, because buildRegion divides by
    // it.
    const double scale = std::isfinite(rampDurationScale) && rampDurationScale > 0 ? rampDurationScale : 1.0;
    std::vector<CursorInteraction> presses;
    for (const CursorInteraction& p : classifier_.classify(samples, videoSize))
        if (inBounds(p, videoSize)) presses.push_back(p);
    std::vector<ZoomRegion> regions;
    for (const auto& group : cluster(std::move(presses), videoSize))
        if (auto region = buildRegion(group, videoSize, videoDuration, defaultLook, scale)) regions.push_back(*region);
    // Too short to settle: merged into a neighbour above when one is close, else dropped.
    std::vector<ZoomRegion> merged = mergeAdjacent(std::move(regions), videoSize);
    // What remains after both resolved ramps is the time at full zoom; exactly 500 ms is enough to
    // stay. The removal keeps the order by start time.
    std::erase_if(merged, [&](const ZoomRegion& r) {
        const auto [enter, exit] = r.resolvedRampsUs(scale);
        const Duration full = r.duration() - Duration(enter + exit);
        return full < minFullZoomHold;
    });
    return merged;
}

// Only the point where the press began counts, edges included. A drag may leave the video
// afterwards; clipToVideo cuts its bounds later.
bool AutoZoomDetector::inBounds(const CursorInteraction& press, QSizeF videoSize) {
    const QPointF a = press.anchor();
    return a.x() >= 0 && a.x() <= videoSize.width() && a.y() >= 0 && a.y() <= videoSize.height();
}

std::vector<std::vector<CursorInteraction>> AutoZoomDetector::cluster(std::vector<CursorInteraction> presses,
                                                                      QSizeF videoSize) const {
    std::vector<std::vector<CursorInteraction>> groups;
    // The code below reads the first press, so an empty list has to leave here.
    if (presses.empty()) return groups;
    std::stable_sort(presses.begin(), presses.end(),
                     [](const auto& a, const auto& b) { return a.start() < b.start(); });

    std::vector<CursorInteraction> group{presses.front()};
    QRectF bounds = presses.front().bounds();
    // The latest end so far, not the last press's end, is what the gap is measured from.
    Duration latestEnd = presses.front().end();
    bool groupFollows = ZoomShape::forKind(presses.front().kind()).followCursor();
    for (size_t i = 1; i < presses.size(); ++i) {
        const CursorInteraction& p = presses[i];
        // The union is only a candidate: it becomes the group's bounds if the press joins, so a
        // distant press cannot widen the group it was refused by.
        const QRectF u = unionOf(bounds, p.bounds());
        const bool follows = groupFollows || ZoomShape::forKind(p.kind()).followCursor();
        // With a group ending at 3.0 s, a press at 4.1 s is near enough and one at 4.2 s is not.
        // The union must also still allow a zoom of 1.25, which in a 1920 wide video means at most
        // 1536 pixels across. One following press, old or new, lifts the limit on the group's
        // span.
        const bool joins = p.start() - latestEnd < clusterGap && fitZoom(u, videoSize) >= minZoom &&
                           (follows || p.end() - group.front().start() <= maxGroupSpan);
        if (joins) {
            group.push_back(p);
            bounds = u;
            latestEnd = std::max(latestEnd, p.end());
            groupFollows = follows;
        } else {
            groups.push_back(std::move(group));
            group = {p};
            bounds = p.bounds();
            latestEnd = p.end();
            groupFollows = ZoomShape::forKind(p.kind()).followCursor();
        }
    }
    groups.push_back(std::move(group));
    return groups;
}

// A single press takes its timing and zoom from its kind's shape; several presses share the
// class's fixed ramps and a hold covering them all. Returns nothing when the zoom is too weak or
// no time is left in the video.
std::optional<ZoomRegion> AutoZoomDetector::buildRegion(const std::vector<CursorInteraction>& group,
                                                        QSizeF videoSize, Duration videoDuration,
                                                        const ZoomLook& look, double rampScale) const {
    Duration enter, exit, hold;
    bool follow = false;
    double zoom = 1.0;
    QPointF centre;
    const CursorInteraction& first = group.front();
    if (group.size() == 1) {
        const ZoomShape& s = ZoomShape::forKind(first.kind());
        enter = s.enterDuration();
        exit = s.exitDuration();
        hold = s.effectiveHold(first.gesture());
        follow = s.followCursor();
        if (s.fitToBounds()) {
            const QRectF b = clipToVideo(first.bounds(), videoSize);
            // A press without extent has an infinite fitting zoom, so the shape's own level wins.
            zoom = std::min(s.zoomLevel(), fitZoom(b, videoSize));
            centre = b.center();
        } else {
            zoom = s.zoomLevel();
            centre = first.anchor();
        }
    } else {
        QRectF u = first.bounds();
        double zoomMax = 0, zoomMin = std::numeric_limits<double>::infinity();
        Duration lastEnd = first.end();
        for (const CursorInteraction& p : group) {
            const ZoomShape& s = ZoomShape::forKind(p.kind());
            u = unionOf(u, p.bounds());
            zoomMax = std::max(zoomMax, s.zoomLevel());
            zoomMin = std::min(zoomMin, s.zoomLevel());
            lastEnd = std::max(lastEnd, p.end());
            follow = follow || s.followCursor();
        }
        const QRectF b = clipToVideo(u, videoSize);
        centre = b.center();
        // A following group takes its strongest zoom without fitting its bounds. Otherwise the
        // weakest level applies, lowered further if the whole group would not fit.
        zoom = follow ? zoomMax : std::min(zoomMin, fitZoom(b, videoSize));
        hold = std::max(lastEnd - first.start(), minHold);
        enter = enterDuration;
        exit = exitDuration;
    }
    if (zoom < minZoom) return std::nullopt;

    // The zoom starts early enough for its (scaled) ramp to end a little before the first
    // press; near the start of the video the ramp is shortened to fit instead.
    const Duration rampIn = roundMicros(static_cast<double>(enter.count()) * rampScale);
    // With a ramp of 500 ms and a scale of 1.7, the ramp in takes 850 ms and the margin 150 ms, so
    // a press at 3.0 s starts the region at 2.0 s.
    const Duration start = std::max(first.start() - rampIn - settleMargin, Duration(0));
    const Duration lead = first.start() - start;
    if (lead < rampIn + settleMargin) {
        // The stored ramp is unscaled, hence the division. A press at 0.6 s leaves 450 ms for the
        // ramp, stored as about 265 ms at a scale of 1.7; a press within the first 150 ms gets no
        // ramp at all.
        enter = roundMicros(static_cast<double>(std::max(lead - settleMargin, Duration(0)).count()) / rampScale);
    }
    Duration duration = lead + hold + exit;
    // Cut at the end of the video; a region that would start at or after that end has no duration
    // left and is given up.
    if (start + duration > videoDuration) duration = videoDuration - start;
    if (duration <= Duration(0)) return std::nullopt;

    return ZoomRegion(toRect(rectFor(centre, zoom, videoSize)), start, duration, zoom,
                      {.enterDuration = enter,
                       .exitDuration = exit,
                       .followCursor = follow,
                       .tilt = look.tilt(),
                       .movement = look.movement(),
                       .videoBounds = videoSize});
}

// The bounds contain the press's starting point, which inBounds has already placed inside the
// video, so the clipped rectangle cannot turn inside out.
QRectF AutoZoomDetector::clipToVideo(const QRectF& r, QSizeF videoSize) {
    return QRectF(QPointF(std::max(r.left(), 0.0), std::max(r.top(), 0.0)),
                  QPointF(std::min(r.right(), videoSize.width()), std::min(r.bottom(), videoSize.height())));
}

// Largest zoom at which the whole rectangle is still visible: 960 by 270 in a 1920 by 1080 video
// gives min(2, 4) = 2. A side without length sets no limit.
double AutoZoomDetector::fitZoom(const QRectF& r, QSizeF videoSize) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double zx = r.width() > 0 ? videoSize.width() / r.width() : inf;
    const double zy = r.height() > 0 ? videoSize.height() / r.height() : inf;
    return std::min(zx, zy);
}

// The part of the video seen at this zoom, shifted to stay inside the frame. At zoom 2 in a 1920
// wide video the width is 960, so a centre at x = 1800 moves to 1440.
QRectF AutoZoomDetector::rectFor(QPointF centre, double zoom, QSizeF videoSize) {
    const double z = std::max(zoom, 1.0);
    const double w = videoSize.width() / z;
    const double h = videoSize.height() / z;
    // Written as max(min(...)) so a video of zero size gives a zero rectangle instead of
    // tripping std::clamp's precondition.
    const double cx = std::max(w / 2, std::min(centre.x(), videoSize.width() - w / 2));
    const double cy = std::max(h / 2, std::min(centre.y(), videoSize.height() - h / 2));
    return QRectF(cx - w / 2, cy - h / 2, w, h);
}

std::vector<ZoomRegion> AutoZoomDetector::mergeAdjacent(std::vector<ZoomRegion> regions, QSizeF videoSize) const {
    std::vector<ZoomRegion> out;
    std::stable_sort(regions.begin(), regions.end(),
                     [](const auto& a, const auto& b) { return a.startTime() < b.startTime(); });
    for (const ZoomRegion& r : regions) {
        if (!out.empty()) {
            const ZoomRegion& l = out.back();
            const Duration lEnd = l.startTime() + l.duration();
            // Merges when the gap is shorter than the two ramps meeting in it: with 500 ms each,
            // 0.8 s merges and 1.0 s does not. Overlapping regions have a negative gap and merge
            // too. The result stays last in the list, so it can take in the next region as well.
            if (r.startTime() - lEnd < l.exitDuration() + r.enterDuration()) {
                const Duration rEnd = r.startTime() + r.duration();
                // The earlier region may outlast the later one, so the end is the larger of the
                // two; the exit ramp is taken from whichever region ends last.
                const Duration end = std::max(lEnd, rEnd);
                const double zoom = std::max(l.zoomLevel(), r.zoomLevel());
                const QPointF centre = unionOf(toQRectF(l.rect()), toQRectF(r.rect())).center();
                // The rectangle at the stronger zoom need not cover both old ones, and the merged
                // region is set to follow the cursor. This assignment also changes what l refers
                // to, so l must not be read as the earlier region afterwards.
                out.back() = l.copyWith({.rect = toRect(rectFor(centre, zoom, videoSize)),
                                         .duration = end - l.startTime(),
                                         .zoomLevel = zoom,
                                         .exitDuration = lEnd >= rEnd ? l.exitDuration() : r.exitDuration(),
                                         .followCursor = true});
                continue;
            }
        }
        out.push_back(r);
    }
    return out;
}

}  // namespace quorvane
