#include <gtest/gtest.h>

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <thread>

#include "quorvane_engine/effects/gaussian_blur.h"
#include "quorvane_engine/effects/perspective_warp.h"
#include "quorvane_engine/models/wallpaper_catalogue.h"
#include "quorvane_engine/rendering/frame_painter.h"
#include "quorvane_engine/rendering/output_canvas_resolver.h"
#include "quorvane_engine/rendering/zoom_transformer.h"
#include "test_support/test_support.h"
#include "quorvane_test_paths.h"

using namespace quorvane;
using std::chrono::milliseconds;

namespace {

const QSizeF kVideo(1280, 720);

QImage blank(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The frame's wallpaper photo scaled to cover the canvas; a gradient around its colour when the
// photos have not been generated.
void paintWallpaper(QPainter& p, QSizeF size, const WindowFrame& frame) {
    const std::string category = frame.wallpaperCategory().value_or("");
    const auto asset = photoWallpaperAsset(category, frame.wallpaperIndex());
    const QImage photo = asset ? QImage(QStringLiteral(QUORVANE_SOURCE_DIR "/") + QString::fromStdString(*asset))
                               : QImage();
    if (!photo.isNull()) {
        const QSizeF cover = QSizeF(photo.size()).scaled(size, Qt::KeepAspectRatioByExpanding);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(QPointF((size.width() - cover.width()) / 2, (size.height() - cover.height()) / 2), cover),
                    photo);
        return;
    }
    const QColor base = QColor::fromRgba(wallpaperRepresentativeColor(category, frame.wallpaperIndex()));
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, base.lighter(140));
    g.setColorAt(1, base.darker(160));
    p.fillRect(QRectF(QPointF(0, 0), size), g);
}

// A stand-in for a recorded frame: a window with a title bar, a sidebar and text lines.
QImage screenshot(QSizeF size) {
    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(246, 246, 248));
    QPainter p(&image);
    p.fillRect(QRectF(0, 0, size.width(), 44), QColor(226, 226, 232));
    for (int i = 0; i < 3; ++i) {
        p.setBrush(QColor::fromHsv(i * 50, 200, 240));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(22 + i * 22, 22), 7, 7);
    }
    p.fillRect(QRectF(0, 44, 260, size.height() - 44), QColor(236, 238, 244));
    for (int i = 0; i < 18; ++i) {
        p.fillRect(QRectF(300, 80 + i * 34, 300 + (i * 137) % 560, 14), QColor(70, 74, 90));
        if (i % 3 == 0) p.fillRect(QRectF(24, 80 + i * 34, 180, 14), QColor(120, 130, 160));
    }
    p.fillRect(QRectF(size.width() - 260, size.height() - 110, 200, 56), QColor(40, 110, 240));
    return image;
}

void paintCursor(QPainter& p, QPointF at) {
    QPainterPath arrow;
    arrow.moveTo(at);
    arrow.lineTo(at + QPointF(0, 34));
    arrow.lineTo(at + QPointF(9, 26));
    arrow.lineTo(at + QPointF(16, 40));
    arrow.lineTo(at + QPointF(22, 37));
    arrow.lineTo(at + QPointF(15, 24));
    arrow.lineTo(at + QPointF(26, 24));
    arrow.closeSubpath();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(Qt::black);
    p.drawPath(arrow);
}

// The layers that zoom: card, video and cursor, in canvas pixels.
void paintZoomedLayers(QPainter& p, const FramePainter& card, const ResolvedCanvas& canvas, const QImage& video,
                       QPointF cursorInVideo) {
    card.paint(p, canvas.canvasSize());
    // The video keeps the card's rounded corners.
    QPainterPath clip;
    clip.addRoundedRect(canvas.videoRect(), card.windowFrame().cornerRadius(), card.windowFrame().cornerRadius());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(clip);
    p.drawImage(canvas.videoRect().topLeft(), video);
    p.restore();
    paintCursor(p, canvas.videoRect().topLeft() + cursorInVideo);
}

int luma(QRgb c) { return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000; }

}  // namespace

TEST(FramePainter, DefaultRoundedCardOverWallpaper) {
    const WindowFrame frame;  // "Rounded": padding 200, radius 16, shadow blur 80, inset 20
    const FramePainter card(frame, kVideo, OutputAspect::auto_);
    const ResolvedCanvas canvas = OutputCanvasResolver::resolve(OutputAspect::auto_, frame.padding(), kVideo);
    ASSERT_EQ(canvas.canvasSize(), QSizeF(1680, 1120));
    ASSERT_EQ(canvas.videoRect(), QRectF(200, 200, 1280, 720));

    QImage bare = blank(canvas.canvasSize().toSize());
    {
        QPainter p(&bare);
        paintWallpaper(p, canvas.canvasSize(), frame);
    }
    QImage carded = bare.copy();
    {
        QPainter p(&carded);
        card.paint(p, canvas.canvasSize());
    }
    QImage full = carded.copy();
    {
        QPainter p(&full);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(canvas.videoRect(), 16, 16);
        p.setClipPath(clip);
        p.drawImage(canvas.videoRect().topLeft(), screenshot(kVideo));
        p.setClipping(false);
        paintCursor(p, canvas.videoRect().topLeft() + QPointF(900, 560));
    }
    full.save(quorvane::testing::outputDir() + "/frame_card_rounded.png");

    // The ring (20 px around the card) is filled with the lightened wallpaper colour.
    const auto ring = card.resolveInsetColor();
    ASSERT_TRUE(ring.has_value());
    EXPECT_EQ(carded.pixel(190, 560), *ring);
    EXPECT_EQ(carded.pixel(640, 210), *ring);  // under the card too: the video covers it
    // The shadow darkens the wallpaper below the card more than above it (offset 28 down),
    // and fades out far from it.
    const int belowDrop = luma(bare.pixel(840, 960)) - luma(carded.pixel(840, 960));
    const int aboveDrop = luma(bare.pixel(840, 160)) - luma(carded.pixel(840, 160));
    EXPECT_GT(belowDrop, 20);
    EXPECT_GT(belowDrop, aboveDrop);
    EXPECT_LE(std::abs(luma(bare.pixel(5, 5)) - luma(carded.pixel(5, 5))), 2);
}

TEST(FramePainter, ZoomedCanvasWithTilt) {
    const WindowFrame frame;
    const FramePainter card(frame, kVideo, OutputAspect::auto_);
    const ResolvedCanvas canvas = OutputCanvasResolver::resolve(OutputAspect::auto_, frame.padding(), kVideo);
    const QSize size = canvas.canvasSize().toSize();
    const ZoomFraming framing = ZoomFraming::device(canvas.canvasSize(), canvas.videoRect(), kVideo);
    const QImage video = screenshot(kVideo);
    const QPointF cursor(900, 560);

    // A dramatic tilt at the middle of a 1.8x zoom that follows the cursor.
    const ZoomRegion region(Rect::fromLTWH(500, 250, 711, 400), milliseconds(0), milliseconds(4000), 1.8,
                            {.followCursor = true, .tilt = Tilt3D(ZoomTiltStyle::dramatic)});
    const QMatrix4x4 m = ZoomTransformer().getTransform(milliseconds(2000), kVideo, region,
                                                        {.focalPoint = cursor, .framing = framing});
    ASSERT_NE(m(3, 0), 0.0f);  // a perspective term: the picture is tilted
    const QTransform t = ZoomTransformer::aboutCanvasCentre(m, canvas.canvasSize());

    // Wallpaper, then the zoomed layers drawn flat into a layer and warped onto the canvas.
    QImage warped = blank(size);
    QImage layer = blank(size);
    {
        QPainter p(&warped);
        paintWallpaper(p, canvas.canvasSize(), frame);
        QPainter l(&layer);
        paintZoomedLayers(l, card, canvas, video, cursor);
    }
    QImage painted = warped.copy();
    warpPerspective(warped, layer, t);
    warped.save(quorvane::testing::outputDir() + "/zoomed_tilted_canvas.png");

    // The same through the painter's own perspective path.
    {
        QPainter p(&painted);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setTransform(t);
        p.drawImage(0, 0, layer);
    }
    // The cursor (followed, so centred) is at the canvas centre in both.
    const QPointF cursorOnCanvas = t.map(canvas.videoRect().topLeft() + cursor);
    EXPECT_NEAR(cursorOnCanvas.x(), size.width() / 2.0, 1.0);
    EXPECT_NEAR(cursorOnCanvas.y(), size.height() / 2.0, 1.0);
    // The two pictures agree but for rounding.
    double total = 0;
    for (int y = 0; y < size.height(); y += 3)
        for (int x = 0; x < size.width(); x += 3)
            total += std::abs(luma(warped.pixel(x, y)) - luma(painted.pixel(x, y)));
    EXPECT_LT(total / ((size.width() / 3) * (size.height() / 3)), 1.5);
}

TEST(FramePainter, InsetShadowAndNone) {
    const WindowFrame base;
    struct Case {
        const char* name;
        EdgeInsets padding;
        double inset;
        double expected;
    };
    const Case cases[] = {
        {"inset within padding", EdgeInsets::all(200), 20, 20},
        {"narrowest edge limits", {40, 12, 40, 40}, 30, 12},
        {"an edge of zero", {40, 0, 40, 40}, 30, 0},
        {"no inset", EdgeInsets::all(40), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FramePainter painter(base.copyWith({.padding = c.padding, .inset = c.inset}), kVideo,
                                   OutputAspect::auto_);
        EXPECT_EQ(painter.resolvedInset(), c.expected);
    }

    // Without a wallpaper category the ring is not filled but still shapes the shadow.
    WindowFrame::Fields uncoloured;
    uncoloured.wallpaperCategory.reset();
    const FramePainter noColour(WindowFrame(uncoloured), kVideo, OutputAspect::auto_);
    EXPECT_FALSE(noColour.resolveInsetColor().has_value());
    WindowFrame::Fields noRing = uncoloured;
    noRing.inset = 0;
    const QSize size(1680, 1120);
    auto paint = [&](const FramePainter& painter) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter p(&image);
        painter.paint(p, QSizeF(size));
        return image;
    };
    const QImage ringShadow = paint(noColour);
    const QImage cardShadow = paint(FramePainter(WindowFrame(noRing), kVideo, OutputAspect::auto_));
    EXPECT_LT(luma(ringShadow.pixel(840, 1000)), luma(cardShadow.pixel(840, 1000)));  // the ring's shadow reaches further
    EXPECT_NE(ringShadow.pixel(190, 560), qRgb(255, 255, 255));                       // shadow, not a ring fill

    // "None" paints nothing at all, whatever its other fields; nor does a video without area.
    WindowFrame::Fields none;
    none.name = "None";
    none.backgroundColor = 0xffff0000;
    none.borderWidth = 4;
    none.borderColor = 0xff00ff00;
    QImage white(size, QImage::Format_ARGB32_Premultiplied);
    white.fill(Qt::white);
    EXPECT_EQ(paint(FramePainter(WindowFrame(none), kVideo, OutputAspect::auto_)), white);
    EXPECT_EQ(paint(FramePainter(base, QSizeF(0, 720), OutputAspect::auto_)), white);
}

TEST(FramePainter, InsetColourAndRepaint) {
    // A mid grey-blue lightened by 0.25 and desaturated by 0.3 in HSL.
    WindowFrame::Fields solid;
    solid.wallpaperCategory = "Solid";
    solid.wallpaperIndex = 3;
    const FramePainter painter(WindowFrame(solid), kVideo, OutputAspect::auto_);
    const QColor from = QColor::fromRgba(wallpaperRepresentativeColor("Solid", 3)).toHsl();
    const QColor ring = QColor::fromRgba(*painter.resolveInsetColor()).toHsl();
    EXPECT_NEAR(ring.lightnessF(), std::clamp(from.lightnessF() + 0.25, 0.0, 0.92), 0.01);
    EXPECT_NEAR(ring.hslSaturationF(), from.hslSaturationF() * 0.7, 0.01);
    if (from.hslSaturationF() > 0.05) {
        EXPECT_NEAR(ring.hslHueF(), from.hslHueF(), 0.01);
    }

    const FramePainter same(WindowFrame(solid), kVideo, OutputAspect::auto_);
    EXPECT_FALSE(same.shouldRepaint(painter));
    EXPECT_TRUE(FramePainter(WindowFrame(solid), QSizeF(1280, 721), OutputAspect::auto_).shouldRepaint(painter));
    EXPECT_TRUE(FramePainter(WindowFrame(solid), kVideo, OutputAspect::square1x1).shouldRepaint(painter));
    EXPECT_TRUE(FramePainter(WindowFrame(), kVideo, OutputAspect::auto_).shouldRepaint(painter));
}

// The shadow can be made ahead on another thread; until it is, a painter that may skip it
// paints the card alone. Made small and scaled up, it stays what a blur of the shape at full
// size gives, for blurs that scale by different factors and shapes at sub-pixel positions.
TEST(FramePainter, ShadowMadeAheadOnAnotherThreadMatchesAFullSizeBlur) {
    const struct {
        double blur;
        EdgeInsets padding;
        double radius;
        QSizeF video;
    } cases[] = {
        {36, EdgeInsets::all(120), 13, QSizeF(300, 170)},    // scaled up 9 times
        {22, EdgeInsets::all(90.25), 0, QSizeF(241, 133)},   // 5 times, off the pixel grid
        {3, EdgeInsets::all(40), 7, QSizeF(120, 80)},        // not scaled
    };
    static int runs = 0;  // a shape of its own in every run, so that it is not kept from before
    ++runs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blur);
        const QSizeF video = c.video + QSizeF(0, runs);
        WindowFrame::Fields fields;
        fields.padding = c.padding;
        fields.cornerRadius = c.radius;
        fields.shadowBlur = c.blur;
        fields.shadowColor = 0xcc000000;
        fields.inset = 0;
        fields.wallpaperCategory = std::nullopt;
        const FramePainter card(WindowFrame(fields), video, OutputAspect::auto_);
        const QSize size = OutputCanvasResolver::resolve(OutputAspect::auto_, c.padding, video).canvasSize().toSize();
        // Made nowhere yet: the painter that may skip it paints the card alone (nothing here).
        ASSERT_FALSE(card.prepared());
        FramePainter skipping = card;
        skipping.setSkipsUnpreparedShadow(true);
        QImage without = blank(size);
        {
            QPainter p(&without);
            skipping.paint(p, size);
        }
        EXPECT_EQ(without, blank(size));

        std::thread([&card] { card.prepare(); }).join();
        EXPECT_TRUE(card.prepared());
        QImage made = blank(size);
        {
            QPainter p(&made);
            skipping.paint(p, size);
        }
        QImage painted = blank(size);
        {
            QPainter p(&painted);
            card.paint(p, size);
        }
        EXPECT_EQ(made, painted);

        // The truth: the shape itself blurred at full size.
        QImage shape = blank(size);
        {
            QPainter p(&shape);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(card.cardRect().translated(0, 28), c.radius, c.radius);
            p.fillPath(path, QColor::fromRgba(0xcc000000));
        }
        const QImage truth = gaussianBlur(shape, c.blur);
        int worst = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                worst = std::max(worst, std::abs(qAlpha(painted.pixel(x, y)) - qAlpha(truth.pixel(x, y))));
            }
        }
        EXPECT_LE(worst, 3);
    }
}
