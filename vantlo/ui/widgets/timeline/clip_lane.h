#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QWidget>

#include "quorvane_engine/models/clip_slice.h"
#include "vantlo/ui/widgets/timeline/lane_cache.h"
#include "vantlo/ui/widgets/timeline/slice_bar.h"
#include "vantlo/ui/widgets/timeline/time_axis.h"
#include "vantlo/ui/widgets/timeline/timeline_waveform.h"

namespace vantlo {

class FrameTicker;
class UiClock;

// The 46 px lane of clip slices laid end to end in edited time, in list order. It selects
// and trims through its callbacks only; the project is changed by whoever receives them.
class ClipLane : public QWidget {
public:
    static constexpr int laneHeight = 46;
    // Room above and below the bars for the selection ring and the lift of a dragged bar,
    // which reach past the lane: the widget is this much taller on each side, and the
    // bars start this far down in it.
    static constexpr int overhang = 4;

    struct Params {
        quorvane::SourceOrderedClipList clips;
        std::optional<int> selectedIndex;
        TimeAxis axis;
        std::function<void(std::optional<int>)> onSelected;
        std::function<void(int, Duration)> onTrimStart;
        std::function<void(int, Duration)> onTrimEnd;
        std::function<void(std::optional<TrimDragInfo>)> onTrimDrag;
        bool interactive = true;
        std::optional<TimelineWaveform> waveform;
        bool hasMicrophoneAudio = false;
        bool hasSystemAudio = false;
        // Edge auto-scroll of the enclosing timeline, with the pointer's global x.
        std::function<void(double)> onEdgeScroll;
    };

    explicit ClipLane(std::shared_ptr<UiClock> clock = nullptr, QWidget* parent = nullptr);
    ~ClipLane() override;

    void setParams(Params params);
    const Params& params() const { return p_; }
    // Moves the content only (scrolling, pads): no bar changes.
    void setAxis(const TimeAxis& axis);

    // Draws every bar that meets `area` (widget coordinates) onto any painter.
    void render(QPainter& p, const QRect& area);
    // How often the lane has drawn itself (the playhead passing over it does not count).
    int renderCount() const { return cache_.renders(); }

    std::optional<int> draggedIndex() const { return dragged_; }
    int barCount() const { return static_cast<int>(bars_.size()); }
    const SliceBar& bar(int i) const { return *bars_.at(static_cast<std::size_t>(i)); }
    // Where bar i lies in the lane ("clip-lane-slice-<i>"), and its painted items with
    // their keys, in widget coordinates.
    QRectF sliceRect(int i) const;
    std::vector<SliceLayer> items(int i) const;
    // The bar indices in paint order.
    std::vector<int> paintOrder() const;

    // One animation frame (the frame ticker calls it; tests step a fake clock and call it).
    void advanceAnimations();
    double nowMs() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    enum class Part { none, body, leftHandle, rightHandle };
    struct Hit {
        int index = -1;
        Part part = Part::none;
    };

    void rebuildBars();
    void updateOpacities();
    bool tick();
    Hit hitTest(QPointF pos) const;
    // First bar whose right end reaches content x (binary search on edited starts).
    int firstBarReaching(double contentX) const;
    void handleTrimDrag(int index, std::optional<TrimDragInfo> info);
    void endDrag();
    void invalidateBar(int i);
    void setHovered(int index);

    Params p_;
    std::unique_ptr<FrameTicker> ticker_;
    std::vector<std::unique_ptr<SliceBar>> bars_;
    std::vector<double> endsPx_;  // running edited ends, list order
    std::optional<int> dragged_;
    std::optional<int> lastDragged_;
    LaneCache cache_;
    // Press state.
    Hit press_;
    double pressGlobalX_ = 0;
    bool dragStarted_ = false;
    int hovered_ = -1;
    double slideSlack_ = 0;
};

}  // namespace vantlo
