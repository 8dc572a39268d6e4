#pragma once

#include <memory>
#include <optional>

#include <QImage>
#include <QWidget>

#include "vantlo/ui/easing.h"
#include "vantlo/ui/widgets/timeline/time_axis.h"

namespace vantlo {

class FrameTicker;
class UiClock;

// The playhead across the whole timeline, and the hover marker under it while paused. A
// layer of its own: a move repaints only the strips the playhead leaves and enters, and
// the lanes below are served from their pictures.
class PlayheadPainter : public QWidget {
public:
    static constexpr uint32_t flashColor = 0xFF6C63FF;

    explicit PlayheadPainter(std::shared_ptr<UiClock> clock = nullptr, QWidget* parent = nullptr);
    ~PlayheadPainter() override;

    void setAxis(const TimeAxis& axis);
    // progress and hover progress are fractions of the duration (0..1).
    void setProgress(double progress);
    void setHoverProgress(std::optional<double> hover);
    void setFlash(bool flash);
    // Fades out (180 ms) while a trim drag runs.
    void setHidden(bool hidden);

    double progress() const { return progress_; }
    std::optional<double> hoverProgress() const { return hover_; }
    bool flash() const { return flash_; }
    double layerOpacity() const;
    // The ring's centre y of the hover marker at hx with the playhead at px.
    static double hoverKnobY(double hx, double px);
    // How many playhead sprites were made (once per height and flash state).
    int spriteBuilds() const { return spriteBuilds_; }
    void advanceAnimations();

    // Paints the layer onto any painter (the benchmark and pictures use it).
    void render(QPainter& p, const QRect& area);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect playheadStrip() const;
    QRect hoverStrip() const;
    const QImage& sprite(double dpr);
    bool tick();

    std::unique_ptr<FrameTicker> ticker_;
    TimeAxis axis_;
    double progress_ = 0;
    std::optional<double> hover_;
    bool flash_ = false;
    Tween opacity_{1, 1, 0, 0, easeOutCubic};
    // One sprite per flash state, for the current height.
    QImage sprites_[2];
    int spriteHeight_ = -1;
    double spriteDpr_ = 0;
    int spriteBuilds_ = 0;
};

}  // namespace vantlo
