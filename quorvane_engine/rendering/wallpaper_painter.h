#pragma once

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QSize>
#include <QSizeF>

#include <cstdint>
#include <optional>
#include <string>

#include "quorvane_engine/models/window_frame.h"

namespace quorvane {

// Paints a frame's wallpaper over a whole canvas: a photo scaled to cover it (aspect kept,
// centred, cropped), or the category's colour, blurred by the frame's background blur. The
// preview and the export paint the same painter.
class WallpaperPainter {
public:
    struct Inputs {
        std::optional<std::string> category;  // none: nothing is painted
        int index = 0;
        std::optional<std::uint32_t> solidColor;
        double backgroundBlur = 0.0;  // Gaussian sigma in canvas pixels
        QImage photo;                 // the decoded photo of a photo category; null otherwise
    };

    explicit WallpaperPainter(Inputs inputs);
    // The frame's wallpaper with an already decoded photo (null for colour categories).
    static WallpaperPainter forFrame(const WindowFrame& frame, QImage photo = {});

    const Inputs& inputs() const { return in_; }

    // Paints (0, 0, size); the blur is done at the painter's device resolution.
    void paint(QPainter& painter, QSizeF size) const;
    bool shouldRepaint(const WallpaperPainter& old) const;

    // The photo's asset key for the frame, none for colour categories.
    static std::optional<std::string> photoAssetFor(const WindowFrame& frame);
    // Decodes a photo just large enough to cover `coverSize`, never larger than it is. Throws
    // std::runtime_error when the bytes are no image.
    static QImage decodePhotoToCover(const QByteArray& bytes, QSize coverSize);
    // The largest centred part of `image` with the aspect of `target`.
    static QRectF coverSourceRect(QSizeF image, QSizeF target);

private:
    void paintSharp(QPainter& painter, QSizeF size) const;

    Inputs in_;
};

}  // namespace quorvane
