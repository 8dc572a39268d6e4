#include "quorvane_engine/rendering/accumulation_scene_painter.h"

#include <cmath>

namespace quorvane {

void AccumulationScenePainter::paint(QPainter& canvas, QSizeF size) const {
    if (deltas_.empty() || !(size.width() > 0) || !(size.height() > 0)) return;
    // The layer is held at the canvas device's scale so the sum is as sharp as the scene.
    const QTransform device = canvas.deviceTransform();
    const double scale = std::max(1.0, std::sqrt(std::abs(device.determinant())));
    QImage layer(QSize(int(std::ceil(size.width() * scale)), int(std::ceil(size.height() * scale))),
                 QImage::Format_ARGB32_Premultiplied);
    layer.fill(0);
    const QRectF area(QPointF(0, 0), size);
    // Each copy is faded beforehand: the raster engine saturates a plus-blend before applying
    // the painter's opacity, which would lose the sum's last copies.
    QImage faded(image_.size(), QImage::Format_ARGB32_Premultiplied);
    faded.fill(0);
    {
        QPainter f(&faded);
        f.setOpacity(1.0 / double(deltas_.size()));
        f.drawImage(0, 0, image_);
    }
    {
        QPainter p(&layer);
        p.scale(scale, scale);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setCompositionMode(QPainter::CompositionMode_Plus);
        for (const QMatrix4x4& delta : deltas_) {
            p.save();
            p.setTransform(delta.toTransform(), true);
            p.drawImage(area, faded);
            p.restore();
        }
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(area, image_);
    }
    canvas.drawImage(area, layer);
}

}  // namespace quorvane
