// Renders frames of a moving camera with and without scene blur into PNGs for a reader to
// look at, and checks the blur runs along the movement.
#include <gtest/gtest.h>

#include <QFont>
#include <QPainter>

#include <cmath>

#include "quorvane_engine/effects/perspective_warp.h"
#include "quorvane_engine/rendering/scene_motion_blur_painter.h"
#include "quorvane_engine/rendering/zoom_transformer.h"
#include "quorvane_engine/state/motion_tuning.h"
#include "test_support/test_support.h"

using namespace quorvane;
using namespace std::chrono_literals;

namespace {

constexpr int kW = 960, kH = 540;

// A desktop with windows, text lines and icons: edges in every direction.
QImage desktop() {
    QImage image(kW, kH, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(232, 236, 242));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(0, 0, kW, 24, QColor(40, 44, 52));
    for (int i = 0; i < 3; ++i) {
        const QRect window(60 + i * 290, 70 + (i % 2) * 60, 260, 330);
        p.setPen(QColor(150, 155, 165));
        p.setBrush(Qt::white);
        p.drawRoundedRect(window, 8, 8);
        p.fillRect(window.x(), window.y(), window.width(), 26, QColor::fromHsv(200 + i * 50, 140, 200));
        for (int line = 0; line < 12; ++line)
            p.fillRect(window.x() + 16, window.y() + 44 + line * 22, 60 + (line * 37 + i * 53) % 170, 8, QColor(60, 60, 70));
    }
    for (int i = 0; i < 8; ++i) p.fillRect(40 + i * 110, 470, 60, 44, QColor::fromHsv(i * 45, 200, 220));
    return image;
}

struct Camera {
    double zoom;
    QPointF focal;   // source pixels
    double tilt;     // degrees
};

QMatrix4x4 transformOf(const Camera& c) {
    QMatrix4x4 m;
    if (c.tilt != 0) {
        QMatrix4x4 perspective;
        perspective(3, 2) = float(-1.0 / (1.6 * kH));
        m *= perspective;
        m.rotate(float(c.tilt), 0, 1, 0);
        m.rotate(float(c.tilt / 2), 1, 0, 0);
    }
    m.scale(float(c.zoom), float(c.zoom), 1);
    m.translate(float(kW / 2.0 - c.focal.x()), float(kH / 2.0 - c.focal.y()));
    return m;
}

QTransform aboutCentre(const QMatrix4x4& m) { return ZoomTransformer::aboutCanvasCentre(m, QSizeF(kW, kH)); }

// Renders the frame at `t` (ms) of a scripted camera, with or without blur; returns the
// blurred and the sharp frame.
std::pair<QImage, QImage> render(const QImage& source, const std::function<Camera(double)>& script, double tMs,
                                 const QString& name) {
    const auto sample = [&](Duration t) {
        const Camera c = script(double(t.count()) / 1000.0);
        return SceneCameraSample{t, c.focal, c.zoom, transformOf(c), QPointF(kW / 2.0, kH / 2.0)};
    };
    const MotionTuning tuning;
    const auto signal = sceneMotionBlurSignalForFrame({1.0, 1.0, 1.0}, true, tuning, SourceOrderedClipList(),
                                                      Duration(std::int64_t(tMs * 1000)), sample);
    QImage scene(kW, kH, QImage::Format_ARGB32_Premultiplied);
    scene.fill(0);
    warpPerspective(scene, source, aboutCentre(transformOf(script(tMs))));
    QImage sharp(kW, kH, QImage::Format_ARGB32_Premultiplied);
    sharp.fill(QColor(30, 50, 90));
    QImage blurred = sharp;
    QPainter(&sharp).drawImage(0, 0, scene);
    {
        QPainter p(&blurred);
        paintSceneMotionBlur(p, scene, std::make_shared<const SceneMotionBlurProgram>(),
                             int(tuning.sceneBlurSampleCount()), signal, QSizeF(kW, kH), 1.0);
    }
    EXPECT_TRUE(signal.hasMotion()) << name.toStdString();
    sharp.save(quorvane::testing::outputDir() + "/scene_blur_" + name + "_sharp.png");
    blurred.save(quorvane::testing::outputDir() + "/scene_blur_" + name + "_blurred.png");
    return {blurred, sharp};
}

// Mean absolute difference of neighbouring pixels along x and along y.
std::pair<double, double> gradients(const QImage& image) {
    double gx = 0, gy = 0;
    for (int y = 100; y < kH - 100; ++y)
        for (int x = 100; x < kW - 100; ++x) {
            gx += std::abs(qGray(image.pixel(x + 1, y)) - qGray(image.pixel(x, y)));
            gy += std::abs(qGray(image.pixel(x, y + 1)) - qGray(image.pixel(x, y)));
        }
    return {gx, gy};
}

}  // namespace

TEST(SceneMotionBlurFrames, PanZoomAndTiltSmearAlongTheMovement) {
    const QImage source = desktop();
    // Mid-pan: sideways at 1.5 px/ms of source at zoom 2.
    const auto [pan, panSharp] = render(source, [](double ms) { return Camera{2.0, {300 + 1.5 * ms, 270}, 0}; }, 200, "pan");
    const auto [bx, by] = gradients(pan);
    const auto [sx, sy] = gradients(panSharp);
    EXPECT_LT(bx, 0.6 * sx);  // horizontal edges smeared ...
    EXPECT_GT(by, 0.8 * sy);  // ... vertical detail kept

    // Mid-zoom: zooming in about a fixed focal point; the centre stays sharp, the rim smears.
    const auto [zoom, zoomSharp] = render(source, [](double ms) { return Camera{1.0 + ms / 600.0, {480, 270}, 0}; }, 300, "zoom");
    EXPECT_EQ(zoom.pixel(kW / 2, kH / 2), zoomSharp.pixel(kW / 2, kH / 2));
    EXPECT_NE(zoom.copy(0, 0, 200, 100), zoomSharp.copy(0, 0, 200, 100));

    // Mid-tilt: the camera swings while it zooms.
    const auto [tilt, tiltSharp] = render(
        source, [](double ms) { return Camera{1.6 + ms / 1000.0, {420 + ms / 4, 260}, 2 + ms / 40.0}; }, 200, "tilt");
    EXPECT_NE(tilt, tiltSharp);
}
