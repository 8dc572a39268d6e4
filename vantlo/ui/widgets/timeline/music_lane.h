#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QWidget>

#include "quorvane_engine/models/music_track.h"
#include "vantlo/ui/easing.h"
#include "vantlo/ui/widgets/timeline/lane_cache.h"
#include "vantlo/ui/widgets/timeline/time_axis.h"

namespace quorvane {
class EditorProjectController;
}

namespace vantlo {

class FrameTicker;
class UiClock;

enum class MusicDragMode { none, body, leftEdge, rightEdge };

// Where the music stops on a timeline of `timelineSeconds`: start + length.
double musicEffectiveEnd(const quorvane::MusicTrack& track, double timelineSeconds);
// The track as a drag of `deltaSeconds` since it began at (s0, e0) makes it: only `start`
// and `endOverride` change. An edge drag whose allowed range is empty keeps the value the
// drag began with.
quorvane::MusicTrack musicDragResult(const quorvane::MusicTrack& track, MusicDragMode mode, double s0, double e0,
                                     double deltaSeconds, double timelineSeconds);

// The bottom row: the project's music bed as one bar that moves and trims at both ends.
// It writes the track itself, once, at the end of a drag that changed it.
class MusicLane : public QWidget {
public:
    static constexpr int laneHeight = 36;

    struct Params {
        TimeAxis axis;
        double durationSeconds = 0;
        bool selected = false;
        std::function<void()> onSelected;
    };

    MusicLane(std::shared_ptr<quorvane::EditorProjectController> project, std::shared_ptr<UiClock> clock = nullptr,
              QWidget* parent = nullptr);
    ~MusicLane() override;

    void setParams(Params params);
    void setAxis(const TimeAxis& axis);
    // The bar where it is drawn now (widget coordinates); none without a bar.
    std::optional<QRectF> barRect() const;
    std::optional<QRectF> barTargetRect() const;
    std::optional<quorvane::MusicTrack> dragCopy() const { return copy_; }
    MusicDragMode dragMode() const { return mode_; }
    bool hovered() const { return hovered_; }
    void render(QPainter& p, const QRect& area);
    int renderCount() const { return cache_.renders(); }
    void advanceAnimations();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    enum class Zone { none, body, leftEdge, rightEdge };
    std::optional<quorvane::MusicTrack> projectTrack() const;
    std::optional<quorvane::MusicTrack> shownTrack() const;
    Zone zoneAt(QPointF pos) const;
    void onProjectChanged();
    void retarget();
    void endDrag();
    void setHover(bool barHovered, Zone zone);
    bool tick();

    std::shared_ptr<quorvane::EditorProjectController> project_;
    std::uint64_t listener_ = 0;
    std::optional<quorvane::MusicTrack> lastTrack_;
    Params p_;
    std::unique_ptr<FrameTicker> ticker_;
    LaneCache cache_;
    Tween left_;   // content x
    Tween width_;
    bool placed_ = false;

    MusicDragMode mode_ = MusicDragMode::none;
    Zone pressZone_ = Zone::none;
    bool pressed_ = false;
    double pressX_ = 0;
    double distance_ = 0;
    double s0_ = 0;
    double e0_ = 0;
    std::optional<quorvane::MusicTrack> copy_;
    bool hovered_ = false;
    Zone hoveredZone_ = Zone::none;
};

}  // namespace vantlo
