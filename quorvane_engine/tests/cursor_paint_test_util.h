#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>

#include <functional>

#include "test_support/test_support.h"

namespace quorvane::testing {

inline QImage transparentCanvas(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

inline QImage paintedCanvas(int w, int h, const std::function<void(QPainter&)>& paint) {
    QImage image = transparentCanvas(w, h);
    QPainter p(&image);
    paint(p);
    return image;
}

// The pixel box of the pixels a predicate accepts (empty when none is).
inline QRect boxWhere(const QImage& image, const std::function<bool(QRgb)>& accept) {
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (accept(row[x])) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

inline QRect opaqueBox(const QImage& image, int minAlpha = 128) {
    return boxWhere(image, [minAlpha](QRgb px) { return qAlpha(px) >= minAlpha; });
}

// Dark, mostly opaque pixels: the black body of a glyph.
inline QRect blackBox(const QImage& image) {
    return boxWhere(image, [](QRgb px) { return qAlpha(px) >= 200 && qRed(px) < 60; });
}

inline int maxAlpha(const QImage& image) {
    int best = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) best = std::max(best, qAlpha(row[x]));
    }
    return best;
}

// The largest per-channel difference between two pictures of the same size.
inline int maxDifference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            worst = std::max({worst, std::abs(qAlpha(ra[x]) - qAlpha(rb[x])), std::abs(qRed(ra[x]) - qRed(rb[x])),
                              std::abs(qGreen(ra[x]) - qGreen(rb[x])), std::abs(qBlue(ra[x]) - qBlue(rb[x]))});
        }
    }
    return worst;
}

// Saves a picture over a flat mid-blue so white and black parts both show.
inline void saveOnBackdrop(const QImage& image, const QString& name) {
    QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(QColor(110, 130, 160));
    QPainter p(&out);
    p.drawImage(0, 0, image);
    p.end();
    out.save(outputDir() + "/" + name);
}

}  // namespace quorvane::testing
