#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/models/rect.h"
#include "quorvane_engine/rendering/device_frame_layout.h"
#include "quorvane_engine/rendering/zoom_framing.h"

namespace vantlo {

// A miniature of the composed output frame with the zoom's viewport on it: the user drags
// the viewport to choose where a manual zoom looks. Rectangles handed out are in source
// pixels, centred on the focal point, the source size divided by the zoom level.
class ZoomPlacementPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMaxWidth = 280;

    struct Inputs {
        QSizeF sourceSize;
        QSizeF canvasSize;
        QRectF screenRect;
        std::optional<std::string> wallpaperCategory;
        int wallpaperIndex = 0;
        std::optional<std::uint32_t> solidColor;
        std::optional<quorvane::DeviceFrameLayout> deviceFrameLayout;
        QImage deviceFrameImage;
        QImage frame;  // the still at the region's start; null while loading or unavailable
        double zoomLevel = 2;
        quorvane::Rect rect;
        std::function<void(const quorvane::Rect&)> onPreview;
        std::function<void(const quorvane::Rect&)> onCommit;
    };

    explicit ZoomPlacementPicker(Inputs inputs, QWidget* parent = nullptr);

    // New values from the owner; a drag in progress keeps its own rectangle.
    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return in_; }

    // Picker width and height for the width it was given.
    QSizeF pickerSize() const;
    double scale() const;
    bool dragDisabled() const;
    // The viewport box in canvas pixels for the rectangle being shown.
    QRectF viewportBox() const;
    // The same box in picker pixels.
    QRectF scaledViewportBox() const;
    quorvane::Rect currentRect() const { return dragRect_ ? *dragRect_ : in_.rect; }
    bool dragging() const { return dragStartCenter_.has_value(); }
    // The layers drawn, bottom to top, by their keys ("zoom-placement-wallpaper", …).
    QStringList layerKeys() const;
    // The wallpaper photo once decoded (tests).
    const QImage& wallpaperPhoto() const { return wallpaperPhoto_; }

    // The drag as the pointer drives it, in picker pixels.
    bool beginDrag(QPointF at);
    void dragBy(QPointF delta);
    void endDrag();
    void cancelDrag();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    quorvane::ZoomFraming framing() const;
    QPointF viewportCenter(const quorvane::Rect& r) const;
    void paintComposition(QPainter& p) const;
    void syncWallpaper();
    QCoro::Task<void> loadWallpaper(std::string assetPath, int decodeWidth);
    void fitHeight();

    Inputs in_;
    std::optional<quorvane::Rect> dragRect_;
    QPointF dragOffset_;
    std::optional<QPointF> dragStartCenter_;
    double dragScale_ = 1;
    QPointF lastPointer_;
    QImage wallpaperPhoto_;
    std::optional<std::tuple<std::string, int, std::optional<std::uint32_t>>> wallpaperKey_;
};

}  // namespace vantlo
