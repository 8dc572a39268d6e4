#include <gtest/gtest.h>

#include <QPainter>

#include <array>
#include <cmath>
#include <vector>

#include "quorvane_engine/effects/scene_motion_blur_program.h"

using namespace quorvane;

namespace {

using Uniforms = SceneMotionBlurProgram::Uniforms;

// Hard edges, a gradient and a half-transparent corner: the cases where sampling errors show.
QImage testPicture(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool stripe = (x / 3 + y / 5) % 2 == 0;
            const int a = x > w * 3 / 4 && y > h * 2 / 3 ? 90 : 255;
            const QRgb c = stripe ? qRgba(250, 20, (x * 255) / w, a) : qRgba(10, (y * 255) / h, 240, a);
            image.setPixel(x, y, qPremultiply(c));
        }
    return image;
}

Uniforms uniforms(double w, double h, double zoomDelta, int samples, QPointF translation,
                  const std::vector<double>& homography = {}, double scale = 1.0) {
    Uniforms u{};
    u[0] = float(w), u[1] = float(h), u[2] = float(w / 2), u[3] = float(h / 2);
    u[4] = float(zoomDelta), u[5] = float(samples), u[6] = float(translation.x()), u[7] = float(translation.y());
    const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    u[8] = homography.empty() ? 0.f : 1.f;
    for (int i = 0; i < 9; ++i) u[std::size_t(9 + i)] = float(homography.empty() ? id[i] : homography[std::size_t(i)]);
    u[18] = float(zoomDelta);
    u[21] = float(scale);
    return u;
}

// The slow and obvious form of the two gathering passes: exact positions, floating-point
// bilinear reads, the fine pass kept unrounded.
struct Plane {
    int width = 0, height = 0;
    std::vector<std::array<double, 4>> texels;  // channels in memory order

    double at(int x, int y, int ch) const {
        return texels[std::size_t(std::clamp(y, 0, height - 1) * width + std::clamp(x, 0, width - 1))][std::size_t(ch)];
    }
};

Plane planeOf(const QImage& image) {
    Plane p{image.width(), image.height(), {}};
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = image.pixel(x, y);
            p.texels.push_back({double(px & 0xff), double((px >> 8) & 0xff), double((px >> 16) & 0xff), double(px >> 24)});
        }
    return p;
}

Plane gather(const Plane& src, int w, int h, const SceneMotionBlurProgram::Path& path, double spacing,
             const std::vector<double>& weights) {
    Plane out{w, h, {}};
    const double kx = double(src.width) / w, ky = double(src.height) / h;
    double total = 0;
    for (double weight : weights) total += weight;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QPointF p(x + 0.5, y + 0.5);
            const QPointF d = path.end(p.x(), p.y()) - p;
            const bool still = std::hypot(d.x(), d.y()) < SceneMotionBlurProgram::Path::kStill;
            std::array<double, 4> sum{0, 0, 0, 0};
            for (std::size_t i = 0; i < (still ? 1 : weights.size()); ++i) {
                const double s = still ? 0.0 : double(i) * spacing;
                const double weight = still ? total : weights[i];
                const double tx = std::clamp((p.x() + s * d.x()) * kx - 0.5, 0.0, src.width - 1.0);
                const double ty = std::clamp((p.y() + s * d.y()) * ky - 0.5, 0.0, src.height - 1.0);
                const int x0 = int(std::floor(tx)), y0 = int(std::floor(ty));
                const double fx = tx - x0, fy = ty - y0;
                for (int ch = 0; ch < 4; ++ch) {
                    const double top = src.at(x0, y0, ch) * (1 - fx) + src.at(x0 + 1, y0, ch) * fx;
                    const double bottom = src.at(x0, y0 + 1, ch) * (1 - fx) + src.at(x0 + 1, y0 + 1, ch) * fx;
                    sum[std::size_t(ch)] += weight * (top * (1 - fy) + bottom * fy) / total;
                }
            }
            out.texels.push_back(sum);
        }
    return out;
}

QImage reference(const QImage& src, const Uniforms& u) {
    const auto path = SceneMotionBlurProgram::Path::fromUniforms(u);
    const int w = int(std::lround(u[0])), h = int(std::lround(u[1]));
    const int a = path.fineTaps, b = path.coarseTaps;
    std::vector<double> coarse;
    for (int j = 0; j < b; ++j) coarse.push_back(SceneMotionBlurProgram::tapWeight((j * a + (a - 1) / 2.0) * path.unit()));
    const Plane fine = gather(planeOf(src), w, h, path, path.unit(), std::vector<double>(std::size_t(a), 1.0));
    const Plane blurred = gather(fine, w, h, path, path.unit() * a, coarse);
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            QRgb px = 0;
            for (int ch = 0; ch < 4; ++ch) px |= QRgb(std::lround(blurred.at(x, y, ch))) << (8 * ch);
            out.setPixel(x, y, px);
        }
    return out;
}

int maxChannelDifference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int ch = 0; ch < 4; ++ch)
                worst = std::max(worst, std::abs(int((a.pixel(x, y) >> (8 * ch)) & 0xff) -
                                                 int((b.pixel(x, y) >> (8 * ch)) & 0xff)));
    return worst;
}

}  // namespace

TEST(SceneMotionBlurProgram, MatchesTheSlowReference) {
    const double tilt[9] = {1.04, 0.02, -1.1, -0.01, 1.03, 0.4, 0.0004, -0.0003, 1.0};
    const struct {
        const char* name;
        Uniforms u;
        QSize source;
    } cases[] = {
        {"pan", uniforms(64, 48, 0, 21, {9.3, -4.7}), {64, 48}},
        {"zoom in", uniforms(64, 48, 0.12, 21, {0, 0}), {64, 48}},
        {"zoom out with pan", uniforms(64, 48, -0.2, 13, {-3.2, 6.1}), {64, 48}},
        {"tilt", uniforms(64, 48, 0.03, 21, {2.0, 1.0}, {tilt, tilt + 9}), {64, 48}},
        {"render scale 2", uniforms(64, 48, 0.05, 21, {5.0, 2.5}, {tilt, tilt + 9}, 2.0), {64, 48}},
        {"source of another size", uniforms(64, 48, 0.08, 21, {4.0, 0}), {40, 30}},
        {"one sample", uniforms(64, 48, 0.3, 1, {20, 20}), {64, 48}},
    };
    SceneMotionBlurProgram program;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage src = testPicture(c.source.width(), c.source.height());
        QImage out;
        program.render(src, c.u, out);
        ASSERT_EQ(out.size(), QSize(64, 48));
        EXPECT_LE(maxChannelDifference(out, reference(src, c.u)), 1);
    }
}

TEST(SceneMotionBlurProgram, LargeFramesSplitOverRowsMatchTooAndReuseTheTarget) {
    const QImage src = testPicture(320, 240);
    const Uniforms u = uniforms(320, 240, 0.1, 21, {12.5, -6.0});
    SceneMotionBlurProgram program;
    QImage out(320, 240, QImage::Format_ARGB32_Premultiplied);
    const uchar* buffer = out.constBits();
    program.render(src, u, out);
    EXPECT_EQ(out.constBits(), buffer);
    EXPECT_LE(maxChannelDifference(out, reference(src, u)), 1);
}

TEST(SceneMotionBlurProgram, StillCameraCopiesTheScene) {
    const QImage src = testPicture(64, 48);
    SceneMotionBlurProgram program;
    QImage out;
    program.render(src, uniforms(64, 48, 0, 21, {0.2, 0.1}), out);
    EXPECT_EQ(out, src);
}

TEST(SceneMotionBlurProgram, PathsFollowTheCamera) {
    // Content came from where the camera pointed before: pans shift, zooms in reach outward.
    const auto pan = SceneMotionBlurProgram::Path::fromUniforms(uniforms(100, 80, 0, 21, {10, -5}));
    EXPECT_EQ(pan.end(20, 30), QPointF(30, 25));
    const auto zoom = SceneMotionBlurProgram::Path::fromUniforms(uniforms(100, 80, 0.2, 21, {0, 0}));
    EXPECT_EQ(zoom.end(50, 40), QPointF(50, 40));
    EXPECT_NEAR(zoom.end(90, 40).x(), 50 + 40 / 0.8, 1e-5);
    // A homography that is a zoom by 0.8 plus a pan counts only its zoom; the pan comes
    // from the translation uniform.
    const double h[9] = {0.8, 0, 7, 0, 0.8, 3, 0, 0, 1};
    const auto homography = SceneMotionBlurProgram::Path::fromUniforms(uniforms(100, 80, 0.2, 21, {1, 2}, {h, h + 9}));
    EXPECT_NEAR(homography.end(50, 40).x(), 51, 1e-6);
    EXPECT_NEAR(homography.end(90, 40).x(), 50 + 40 / 0.8 + 1, 1e-6);
    EXPECT_NEAR(homography.end(90, 40).y(), 42, 1e-6);
    // At least the sample count of positions: 21 as 5 fine by 5 coarse taps.
    EXPECT_EQ(pan.fineTaps, 5);
    EXPECT_EQ(pan.coarseTaps, 5);
    EXPECT_EQ(pan.unit(), 1.0 / 24);
    const auto few = SceneMotionBlurProgram::Path::fromUniforms(uniforms(100, 80, 0, 7, {10, -5}));
    EXPECT_EQ(few.fineTaps * few.coarseTaps, 9);
    const auto one = SceneMotionBlurProgram::Path::fromUniforms(uniforms(100, 80, 0, 0, {10, -5}));
    EXPECT_EQ(one.fineTaps * one.coarseTaps, 1);
    EXPECT_EQ(one.unit(), 0.0);
}
