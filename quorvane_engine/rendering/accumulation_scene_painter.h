#pragma once

#include <QImage>
#include <QMatrix4x4>
#include <QPainter>
#include <QSizeF>

#include <vector>

namespace quorvane {

// Blurs the captured scene by adding shifted copies of it, one per sub-frame transform, each
// at 1 / count, kept only where the unshifted scene is opaque.
class AccumulationScenePainter {
public:
    AccumulationScenePainter(QImage image, std::vector<QMatrix4x4> deltas)
        : image_(std::move(image)), deltas_(std::move(deltas)) {}

    void paint(QPainter& canvas, QSizeF size) const;
    bool shouldRepaint(const AccumulationScenePainter&) const { return true; }

private:
    QImage image_;
    std::vector<QMatrix4x4> deltas_;
};

}  // namespace quorvane
