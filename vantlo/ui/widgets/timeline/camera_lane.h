#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "quorvane_engine/models/camera_region.h"
#include "vantlo/ui/widgets/timeline/region_lane.h"

namespace vantlo {

// The lane of camera regions: the zoom lane's twin with a shorter ghost, a smaller edge
// minimum, no ramps, pills that may overlap the next one, and no press reports.
class CameraLane : public RegionLane {
public:
    struct Params {
        Duration duration{0};
        TimeAxis axis;
        std::vector<quorvane::CameraRegion> regions;
        quorvane::SourceOrderedClipList clips;
        std::optional<int> selectedIndex;
        std::function<void(std::optional<int>)> onSelected;
        std::function<void(int, const quorvane::CameraRegion&)> onChanged;
        std::function<void(int)> onDelete;
        std::function<void(Duration, Duration)> onAddAt;
        bool trimDragging = false;
        bool interactive = true;
    };

    explicit CameraLane(QWidget* parent = nullptr, std::shared_ptr<UiClock> clock = nullptr);
    void setParams(Params params);
    const Params& params() const { return p_; }

protected:
    void paintPill(QPainter& p, const QRectF& r, int index, bool selected, const RegionSpan& shown) override;
    void paintHint(QPainter& p, const QRectF& lane, bool active) override;
    void paintGhostColors(QColor& fill, QColor& border) const override;
    QColor handleGlow() const override;
    void reportSelected(std::optional<int> index) override;
    void reportAdd(Duration start, Duration end) override;
    void reportDelete(int index) override;
    void reportDragEnd(int index, const RegionSpan& copy) override;

private:
    Params p_;
};

}  // namespace vantlo
