#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QColor>
#include <QWidget>

#include "quorvane_engine/models/clip_slice.h"
#include "vantlo/ui/easing.h"
#include "vantlo/ui/widgets/timeline/lane_cache.h"
#include "vantlo/ui/widgets/timeline/time_axis.h"

namespace vantlo {

class FrameTicker;
class UiClock;

// A region as the lanes place and drag it: source time, with its ramp lengths (zero for
// regions that have none).
struct RegionSpan {
    std::int64_t id = 0;
    Duration start{0};
    Duration duration{0};
    Duration enter{0};
    Duration exit{0};
    Duration end() const { return start + duration; }
    bool operator==(const RegionSpan&) const = default;
};

enum class RegionDragMode { none, body, leftEdge, rightEdge };

// What differs between the region lanes.
struct RegionLaneRules {
    Duration longestGhost{0};
    Duration shortestEdge{0};
    // The pill's 32 px minimum is cut down to the room up to the next region.
    bool nextLimitsWidth = true;
    // Ramps shrink in proportion when the region becomes shorter than both together.
    bool keepRampsProportional = true;
};

inline constexpr Duration kSmallestGhostGap{250'000};

// Ramps made to fit a new duration, in their old proportion; unchanged when they fit.
std::pair<Duration, Duration> resolveResizeRamps(Duration enter, Duration exit, Duration newDuration);

struct RegionNeighbors {
    std::optional<Duration> previousEnd;
    std::optional<Duration> nextStart;
};
// The end of the nearest region wholly before region i and the start of the nearest one
// wholly after it (source time); overlapping regions are neither.
RegionNeighbors regionNeighbors(const std::vector<RegionSpan>& spans, int i);

// The free stretch (edited time) a press at content x would fill; none inside a region,
// in a gap under 250 ms, or on an empty axis.
std::optional<std::pair<Duration, Duration>> regionGhostRange(std::optional<double> x, Duration duration, double pps,
                                                              double contentWidth,
                                                              const std::vector<std::pair<Duration, Duration>>& edited,
                                                              Duration longestGhost);

// The free stretch (edited time) around t: from the end of the last region before it to the
// start of the first one after it, within [0, duration]; none inside a region.
std::optional<std::pair<Duration, Duration>> regionGapAt(Duration t, Duration duration,
                                                         const std::vector<std::pair<Duration, Duration>>& edited);

// The span a drag over free space adds (edited time): from where it was pressed to where
// the pointer is, kept inside the gap it started in and at least `shortest` long (grown in
// the drag's direction, then pushed back inside the gap).
std::pair<Duration, Duration> regionAddDragSpan(Duration anchor, Duration pointer, std::pair<Duration, Duration> gap,
                                                Duration shortest);

// One drag update in edited time from the span at the drag's start, moved by delta and
// held within [min, max]: the shortest edge length wins over the bounds, and when a moved
// span does not fit, the max bound wins.
std::pair<Duration, Duration> regionDragSpan(RegionDragMode mode, Duration s0, Duration e0, Duration min, Duration max,
                                             Duration delta, Duration shortestEdge);

// The centred hint of an empty lane: an icon (drawn by icon into a 14 px box) and a text,
// quiet when inactive and tinted with the accent while the pointer is over the lane.
void paintEmptyLaneHint(QPainter& p, const QRectF& lane, bool active, const QString& text, QColor accent,
                        QColor activeInk, const std::function<void(QPainter&, const QRectF&, QColor)>& icon);

// The row of zoom or camera regions: pills on the edited-time axis, a ghost over free gaps,
// drags that move a pill or one of its edges between its neighbours, and drags over a free
// gap that add a region over the span dragged. The widget paints
// every item itself; edits leave only through the subclass's callbacks.
class RegionLane : public QWidget {
public:
    // Room above the pills for the delete button, which stands outside the pill.
    static constexpr int overhang = 6;
    static constexpr int laneHeight = 46;

    enum class Part { none, body, leftHandle, rightHandle, deleteButton };
    struct Hit {
        int index = -1;
        Part part = Part::none;
    };

    RegionLane(RegionLaneRules rules, std::shared_ptr<UiClock> clock, QWidget* parent = nullptr);
    ~RegionLane() override;

    // Moves the content only (scrolling): no region changes.
    void setAxis(const TimeAxis& axis);
    const TimeAxis& axis() const { return axis_; }

    // Where pill i lies, in widget coordinates (drawn from the drag copy while dragging).
    QRectF pillRect(int i) const;
    QRectF deleteButtonRect(int i) const;
    Hit hitTest(QPointF pos) const;
    // What a press at pos lands on (a pill's delete button included, hovered first or not).
    Hit pressTarget(QPointF pos) const;
    // Where pill i is going, while its place or width glides there.
    QRectF pillTargetRect(int i) const;
    bool gliding() const;
    // One animation frame (tests step a fake clock and call it).
    void advanceAnimations();
    // The ghost under the hover position, or the span a drag over free space is drawing
    // (edited time).
    std::optional<std::pair<Duration, Duration>> ghost() const;
    bool addDragging() const { return addSpan_.has_value(); }
    std::optional<RegionSpan> dragCopy() const { return copy_; }
    RegionDragMode dragMode() const { return mode_; }
    int hoveredPill() const { return hoveredPill_; }
    int renderCount() const { return cache_.renders(); }
    int pillCount() const { return static_cast<int>(c_.spans.size()); }
    // Draws the lane onto any painter, in widget coordinates.
    void render(QPainter& p, const QRect& area);

protected:
    struct Common {
        Duration duration{0};
        TimeAxis axis;
        quorvane::SourceOrderedClipList clips;
        std::vector<RegionSpan> spans;
        std::optional<int> selectedIndex;
        bool trimDragging = false;
        bool interactive = true;
    };
    void setCommon(Common c);
    // setCommon from a lane's parameters (duration, axis, clips, selectedIndex, trimDragging,
    // interactive, regions), each region's span given by `spanOf`.
    template <typename LaneParams, typename SpanOf>
    void setCommonFrom(const LaneParams& params, SpanOf spanOf) {
        Common c;
        c.duration = params.duration;
        c.axis = params.axis;
        c.clips = params.clips;
        c.selectedIndex = params.selectedIndex;
        c.trimDragging = params.trimDragging;
        c.interactive = params.interactive;
        c.spans.reserve(params.regions.size());
        for (const auto& region : params.regions) {
            c.spans.push_back(spanOf(region));
        }
        setCommon(std::move(c));
    }

    virtual void paintPill(QPainter& p, const QRectF& r, int index, bool selected, const RegionSpan& shown) = 0;
    virtual void paintHint(QPainter& p, const QRectF& lane, bool active) = 0;
    virtual void paintGhostColors(QColor& fill, QColor& border) const = 0;
    virtual QColor handleGlow() const = 0;
    virtual void reportPress(bool control) { (void)control; }
    virtual void reportSelected(std::optional<int> index) = 0;
    virtual void reportAdd(Duration start, Duration end) = 0;
    virtual void reportDelete(int index) = 0;
    // The drag ended with this copy; the subclass reports it only when it changed the region.
    virtual void reportDragEnd(int index, const RegionSpan& copy) = 0;

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

    Duration toEdited(Duration t) const;
    Duration toSource(Duration e) const;
    // Draws everything again: what a pill shows changed without its place changing.
    void repaintAll();

private:
    void beginDrag(RegionDragMode mode);
    void updateDrag(double dx);
    void endDrag();
    void setHover(std::optional<double> contentX, Hit hit);
    bool beginAddDrag();
    void updateAddDrag(double x);
    void paintHandle(QPainter& p, const QRectF& pill, bool left, bool visible, bool active);
    void paintDeleteButton(QPainter& p, const QRectF& r);
    const RegionSpan& shownSpan(int i) const;
    // Moves each pill's glide towards its place: animated at rest, at once while it is
    // dragged, while a slice is trimmed or while the axis is pinched.
    void syncGlides();
    // Where pill i is going, with the start of the next region after it (source time).
    QRectF pillTargetRectBefore(int i, std::optional<Duration> nextStart) const;
    bool tick();

    RegionLaneRules rules_;
    std::unique_ptr<FrameTicker> ticker_;
    struct Glide {
        Tween left;  // content x
        Tween width;
    };
    std::unordered_map<std::int64_t, Glide> glides_;
    Common c_;
    TimeAxis axis_;
    std::vector<std::pair<Duration, Duration>> edited_;  // E(start), E(end) per region
    LaneCache cache_;

    std::optional<double> hoverX_;  // content x
    int hoveredPill_ = -1;
    Part hoveredPart_ = Part::none;

    // Press and drag.
    Hit press_;
    bool pressed_ = false;
    double pressX_ = 0;
    bool moved_ = false;
    int dragIndex_ = -1;
    RegionDragMode mode_ = RegionDragMode::none;
    Duration dragStart_{0};
    Duration dragEnd_{0};
    Duration dragEnter_{0};
    Duration dragExit_{0};
    double distance_ = 0;
    std::optional<RegionSpan> copy_;

    // A drag over free space: the gap it started in and the span it draws (edited time).
    std::optional<std::pair<Duration, Duration>> addGap_;
    std::optional<std::pair<Duration, Duration>> addSpan_;
    Duration addAnchor_{0};
};

}  // namespace vantlo
