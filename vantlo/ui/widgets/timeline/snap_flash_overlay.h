#pragma once

#include <functional>
#include <optional>

#include <QImage>
#include <QWidget>

#include "quorvane_engine/utils/duration.h"

namespace vantlo {

// The short glow where a cut snapped: a 4 px bar in the theme's primary colour, blurred.
// It has no animation of its own: the editor sets the time and clears it.
class SnapFlashOverlay : public QWidget {
public:
    explicit SnapFlashOverlay(QWidget* parent = nullptr);

    // timeToX gives the x in this widget's coordinates.
    void setParams(std::optional<quorvane::Duration> time, std::function<double(quorvane::Duration)> timeToX);
    std::optional<quorvane::Duration> time() const { return time_; }
    // The bar's x now, or none (no time, or not a finite number).
    std::optional<double> barX() const;
    int spriteBuilds() const { return spriteBuilds_; }
    void render(QPainter& p, const QRect& area);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect stripAt(double x) const;
    const QImage& sprite(double dpr);

    std::optional<quorvane::Duration> time_;
    std::function<double(quorvane::Duration)> timeToX_;
    QImage sprite_;
    int spriteHeight_ = -1;
    QRgb spriteColor_ = 0;
    double spriteDpr_ = 0;
    int spriteBuilds_ = 0;
};

}  // namespace vantlo
