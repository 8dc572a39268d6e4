// The two-pass scaler that writes an opaque image straight into a painter's image gives
// QPainter's smooth scaling, writes inside its area alone, and refuses what it cannot draw.
#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "quorvane_engine/rendering/opaque_image_scaling.h"
#include "scene_fixture.h"

using namespace quorvane;

namespace {

struct Difference {
    int largest = 0;
    double mean = 0;
};

// Over `area` only: the channels of a and b.
Difference differenceIn(const QImage& a, const QImage& b, const QRect& area) {
    Difference d;
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            for (int s = 0; s < 32; s += 8) {
                const int c = std::abs(int((pa[x] >> s) & 0xff) - int((pb[x] >> s) & 0xff));
                d.largest = std::max(d.largest, c);
                sum += c;
            }
        }
    }
    d.mean = sum / (4.0 * area.width() * area.height());
    return d;
}

}  // namespace

TEST(OpaqueImageScaling, MatchesQPaintersSmoothScalingInsideTheArea) {
    const QImage source = quorvane::testing::desktop(QSize(320, 180)).convertToFormat(QImage::Format_RGB32);
    struct Case {
        const char* name;
        QTransform map;
        QImage::Format target;
        int largest;  // channel levels apart at most
    };
    const Case cases[] = {
        {"upscale", QTransform(1.8, 0, 0, 1.8, -37.25, -11.5), QImage::Format_ARGB32_Premultiplied, 1},
        // Shrinking, QPainter weighs in sixteenths (the scaler in 256ths).
        {"downscale", QTransform(0.45, 0, 0, 0.45, 20.3, 10.7), QImage::Format_ARGB32_Premultiplied, 8},
        {"stretched", QTransform(1.3, 0, 0, 0.7, 3.5, 2.25), QImage::Format_RGB32, 8},
        {"shifted_copy", QTransform::fromTranslate(12, 7), QImage::Format_ARGB32_Premultiplied, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage expected(400, 260, c.target);
        expected.fill(qRgb(20, 30, 40));
        QImage actual = expected;
        {
            QPainter p(&expected);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.setTransform(c.map);
            p.drawImage(0, 0, source);
        }
        // Inside the image's footprint by two pixels: the edges are the painter's to draw.
        const QRect area = c.map.mapRect(QRectF(source.rect())).toAlignedRect().adjusted(2, 2, -2, -2) & actual.rect();
        // Stepped along each row from where the painter's fill of the image begins, as it steps.
        const int spanLeft = std::max(0, int(std::ceil(c.map.dx())));
        ASSERT_TRUE(scaleOpaqueImage(actual, area, source, c.map, spanLeft));
        const Difference inside = differenceIn(actual, expected, area);
        EXPECT_LE(inside.largest, c.largest);
        EXPECT_LE(inside.mean, 0.5);
        // Not a pixel outside the area.
        QImage outsideOnly = actual;
        {
            QPainter p(&outsideOnly);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(area, Qt::black);
        }
        QImage untouched(actual.size(), c.target);
        untouched.fill(qRgb(20, 30, 40));
        {
            QPainter p(&untouched);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(area, Qt::black);
        }
        EXPECT_EQ(outsideOnly, untouched);
    }
}

TEST(OpaqueImageScaling, RefusesWhatItCannotDraw) {
    const QImage source = quorvane::testing::desktop(QSize(64, 36)).convertToFormat(QImage::Format_RGB32);
    QImage target(100, 100, QImage::Format_ARGB32_Premultiplied);
    target.fill(0);
    const QImage before = target;
    const QRect area(0, 0, 100, 100);
    QTransform rotated;
    rotated.rotate(10);
    EXPECT_FALSE(scaleOpaqueImage(target, area, source, rotated));
    EXPECT_FALSE(scaleOpaqueImage(target, area, source, QTransform::fromScale(-1, 1)));
    EXPECT_FALSE(scaleOpaqueImage(target, area, source.convertToFormat(QImage::Format_ARGB32), QTransform()));
    EXPECT_FALSE(scaleOpaqueImage(target, area, source.copy(0, 0, 1, 36), QTransform()));
    QImage rgb888 = target.convertToFormat(QImage::Format_RGB888);
    EXPECT_FALSE(scaleOpaqueImage(rgb888, area, source, QTransform()));
    EXPECT_EQ(target, before);
    // An area beyond the target is cut to it.
    EXPECT_TRUE(scaleOpaqueImage(target, QRect(-50, -50, 400, 400), source, QTransform::fromScale(2, 3)));
    EXPECT_EQ(qAlpha(target.pixel(99, 99)), 255);
}

namespace {

// Where one target pixel samples along an axis, in the scaler's own fixed-point terms: 16.16
// positions, the weight the top 8 bits of the fraction, clamped so a next texel always exists.
struct AxisTap {
    int at, weight;
};
AxisTap axisTap(std::int64_t fixed, int length) {
    const std::int64_t last = std::int64_t(length - 1) << 16;
    if (fixed >= last) return {length - 2, 256};
    if (fixed > 0) return {int(fixed >> 16), int((fixed & 0xffff) >> 8)};
    return {0, 0};
}
std::int64_t fixedAt(int x, double scale, double offset) {
    return std::int64_t((x + 0.5) / scale * 65536 + (-offset / scale) * 65536) - 32768;
}
QRgb blendTruncated(QRgb a, QRgb b, int w) {
    QRgb c = 0;
    for (int s = 0; s < 32; s += 8)
        c |= QRgb(((int((a >> s) & 0xff) * (256 - w) + int((b >> s) & 0xff) * w) >> 8)) << s;
    return c;
}

}  // namespace

// Every enlargement (the vector paths' eight-column windows) and a shrink (their fallback)
// give the plain two-pass arithmetic bit for bit: columns stepped from the span's start, each
// row placed on its own, across then down, truncated.
TEST(OpaqueImageScaling, SameBitsAsThePlainTwoPassArithmetic) {
    const QImage source = quorvane::testing::desktop(QSize(203, 117)).convertToFormat(QImage::Format_RGB32);
    const double scales[] = {1.07, 1.3, 1.8, 2.0, 3.7, 0.45};
    for (double scale : scales) {
        SCOPED_TRACE(scale);
        const QTransform map(scale, 0, 0, scale * 0.9, -11.3, 4.6);
        QImage actual(420, 300, QImage::Format_ARGB32_Premultiplied);
        actual.fill(0);
        const QRect area = map.mapRect(QRectF(source.rect())).toAlignedRect().adjusted(2, 2, -2, -2) & actual.rect();
        const int spanLeft = area.left() - 3;
        ASSERT_TRUE(scaleOpaqueImage(actual, area, source, map, spanLeft));
        const std::int64_t step = std::int64_t(65536 / scale);
        int differing = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const AxisTap row = axisTap(fixedAt(y, map.m22(), map.dy()), source.height());
            for (int x = area.left(); x <= area.right(); ++x) {
                const AxisTap column = axisTap(fixedAt(spanLeft, scale, map.dx()) + (x - spanLeft) * step, source.width());
                const auto acrossRow = [&](int sy) {
                    return blendTruncated(source.pixel(column.at, sy), source.pixel(column.at + 1, sy), column.weight);
                };
                const QRgb expected = row.weight == 0 ? acrossRow(row.at)
                                                      : blendTruncated(acrossRow(row.at), acrossRow(row.at + 1), row.weight);
                differing += actual.pixel(x, y) != expected;
            }
        }
        EXPECT_EQ(differing, 0);
    }
}
