#pragma once

#include <cstdint>

#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QImage>
#include <QString>

#include "quorvane_engine/models/zoom_region.h"
#include "vantlo/ui/widgets/timeline/region_lane.h"

namespace vantlo {

// The lane of the project's zoom regions. Regions are source time; pills are drawn over
// what remains of them after the cuts, and a dragged pill is mapped back at both ends.
class ZoomLane : public RegionLane {
public:
    struct Params {
        Duration duration{0};
        TimeAxis axis;
        std::vector<quorvane::ZoomRegion> regions;
        quorvane::SourceOrderedClipList clips;
        std::optional<int> selectedIndex;
        std::function<void(int, const quorvane::ZoomRegion&)> onChanged;
        std::function<void(std::optional<int>)> onSelected;
        std::function<void(int)> onDelete;
        std::function<void(Duration, Duration)> onAddAt;
        // A pointer went down on a pill / on a pill's handle or delete button (reported
        // before the pill press, both before the timeline's own handling).
        std::function<void()> onPillPressed;
        std::function<void()> onPillControlPressed;
        bool trimDragging = false;
        bool interactive = true;
    };

    explicit ZoomLane(QWidget* parent = nullptr, std::shared_ptr<UiClock> clock = nullptr);
    void setParams(Params params);
    const Params& params() const { return p_; }

protected:
    void paintPill(QPainter& p, const QRectF& r, int index, bool selected, const RegionSpan& shown) override;
    void paintHint(QPainter& p, const QRectF& lane, bool active) override;
    void paintGhostColors(QColor& fill, QColor& border) const override;
    QColor handleGlow() const override;
    void reportPress(bool control) override;
    void reportSelected(std::optional<int> index) override;
    void reportAdd(Duration start, Duration end) override;
    void reportDelete(int index) override;
    void reportDragEnd(int index, const RegionSpan& copy) override;

private:
    Params p_;
    // Pills of one look: width and ramps in quarter pixels, level, selection.
    struct SpriteKey {
        std::int64_t width = 0;
        std::int64_t rampIn = 0;
        std::int64_t rampOut = 0;
        double level = 0;
        bool selected = false;
        bool operator==(const SpriteKey&) const = default;
    };
    struct SpriteKeyHash {
        std::size_t operator()(const SpriteKey& k) const noexcept {
            std::size_t h = std::hash<double>{}(k.level) ^ std::size_t(k.selected);
            for (std::int64_t v : {k.width, k.rampIn, k.rampOut}) {
                h = h * 0x100000001B3ull ^ std::size_t(v);
            }
            return h;
        }
    };
    std::unordered_map<SpriteKey, QImage, SpriteKeyHash> sprites_;
    double spriteDpr_ = 0;
};

// The zoom level as the pill reads it: no decimals when whole, else one.
QString zoomLevelLabel(double level);

}  // namespace vantlo
