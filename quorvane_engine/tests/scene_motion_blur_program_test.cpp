#include <gtest/gtest.h>

#include <QPainter>

#include <array>
#include <cmath>
#include <thread>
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

// The slow and obvious form of the program: exact positions, floating-point bilinear reads,
// nothing rounded until the end.
struct Plane {
    int width = 0, height = 0;
    std::vector<std::array<double, 4>> texels;  // channels in memory order

    const std::array<double, 4>& at(int x, int y) const {
        return texels[std::size_t(std::clamp(y, 0, height - 1) * width + std::clamp(x, 0, width - 1))];
    }
    // Texel coordinates: texel centres at integers; the edges repeat.
    std::array<double, 4> sample(double tx, double ty) const {
        tx = std::clamp(tx, 0.0, width - 1.0), ty = std::clamp(ty, 0.0, height - 1.0);
        const int x0 = int(std::floor(tx)), y0 = int(std::floor(ty));
        const double fx = tx - x0, fy = ty - y0;
        std::array<double, 4> v{};
        for (std::size_t ch = 0; ch < 4; ++ch) {
            const double top = at(x0, y0)[ch] * (1 - fx) + at(x0 + 1, y0)[ch] * fx;
            const double bottom = at(x0, y0 + 1)[ch] * (1 - fx) + at(x0 + 1, y0 + 1)[ch] * fx;
            v[ch] = top * (1 - fy) + bottom * fy;
        }
        return v;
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

std::array<double, 4> mixed(const std::array<double, 4>& a, const std::array<double, 4>& b, double weightOfB) {
    std::array<double, 4> v{};
    for (std::size_t ch = 0; ch < 4; ++ch) v[ch] = a[ch] * (1 - weightOfB) + b[ch] * weightOfB;
    return v;
}

// 3 x 3 matrices acting on column vectors (x, y, 1), row-major: the reference's own projective
// maths, kept apart from the program's.
using M3 = std::array<double, 9>;
constexpr M3 kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

M3 operator*(const M3& a, const M3& b) {
    M3 c{};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) c[std::size_t(3 * r + k)] += a[std::size_t(3 * r + j)] * b[std::size_t(3 * j + k)];
    return c;
}

M3 inverse(const M3& m) {
    const auto at = [&](int r, int c) { return m[std::size_t(3 * r + c)]; };
    M3 adj{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
            adj[std::size_t(3 * r + c)] = at(r0, c0) * at(r1, c1) - at(r0, c1) * at(r1, c0);
        }
    const double det = at(0, 0) * adj[0] + at(0, 1) * adj[3] + at(0, 2) * adj[6];
    for (double& v : adj) v /= det;
    return adj;
}

M3 shift(double x, double y) { return {1, 0, x, 0, 1, y, 0, 0, 1}; }
M3 scaling(double k) { return {k, 0, 0, 0, k, 0, 0, 0, 1}; }

QPointF mapPoint(const M3& m, QPointF p) {
    const double w = m[6] * p.x() + m[7] * p.y() + m[8];
    return {(m[0] * p.x() + m[1] * p.y() + m[2]) / w, (m[3] * p.x() + m[4] * p.y() + m[5]) / w};
}

// The principal square root by the Denman–Beavers iteration.
M3 squareRoot(const M3& a) {
    M3 y = a, z = kIdentity;
    for (int i = 0; i < 60; ++i) {
        const M3 yi = inverse(y), zi = inverse(z);
        for (std::size_t k = 0; k < 9; ++k) y[k] = (y[k] + zi[k]) / 2, z[k] = (z[k] + yi[k]) / 2;
    }
    return y;
}

// The blur's path as the uniforms describe it, derived here without the program: the sweep
// takes an output pixel to where its content was when the shutter opened (the lookback
// camera's inverse at the render scale, or the zoom, re-anchored at the canvas centre, then
// the pan); N positions, at least the sample count, a power of two, none closer than half a
// working pixel (at least four); position k weighs r^k, falling to a half at the last; passes
// at half size once some pixel moves 2 pixels or more.
struct ReferencePath {
    M3 sweep = kIdentity;
    int factor = 1;
    int positions = 1;
    std::vector<M3> steps;          // working pixels; pass j moves 2^j positions along
    std::vector<double> farWeights; // per pass
    double blendLength = 1.0;

    double blurShare(double length) const {
        if (!(length > 0.5)) return 0;
        return std::min(1.0, (length - 0.5) / (blendLength - 0.5));
    }
};

ReferencePath referencePath(const Uniforms& u) {
    ReferencePath path;
    const double w = u[0], h = u[1], cx = u[2], cy = u[3], tx = u[6], ty = u[7], scale = u[21];
    M3 move;
    if (u[8] > 0.5) {
        M3 lookback;
        for (std::size_t i = 0; i < 9; ++i) lookback[i] = u[9 + i];
        move = scaling(scale) * inverse(lookback) * scaling(1 / scale);
    } else {
        move = shift(cx, cy) * scaling(1 / (1 - double(u[4]))) * shift(-cx, -cy);
    }
    const QPointF centre = mapPoint(move, {cx, cy});
    path.sweep = shift(tx + cx - centre.x(), ty + cy - centre.y()) * move;

    double longest = 0;
    for (int i = 0; i <= 8; ++i)
        for (int j = 0; j <= 8; ++j) {
            const QPointF p(w * i / 8, h * j / 8), d = mapPoint(path.sweep, p) - p;
            longest = std::max(longest, std::hypot(d.x(), d.y()));
        }
    const int samples = int(std::lround(u[5]));
    if (samples < 2 || longest < 0.5) return path;
    path.factor = longest >= 2 ? 2 : 1;
    path.blendLength = path.factor == 2 ? 3.0 : 1.0;
    path.positions = 1;
    while (path.positions < samples) path.positions *= 2;
    while (path.positions > 4 && longest / path.factor / path.positions < 0.5) path.positions /= 2;

    // The step between neighbouring positions, sweep^(1/N), found by square roots in units of
    // half the frame around its centre, then taken to working pixels.
    const double unit = std::max(w, h) / 2;
    const M3 toUnit = scaling(1 / unit) * shift(-w / 2, -h / 2);
    M3 root = toUnit * path.sweep * inverse(toUnit);
    for (int n = path.positions; n > 1; n /= 2) root = squareRoot(root);
    M3 step = scaling(1.0 / path.factor) * inverse(toUnit) * root * toUnit * scaling(path.factor);
    const double r = std::pow(0.5, 1.0 / (path.positions - 1));
    for (int reach = 1; reach < path.positions; reach *= 2) {
        path.steps.push_back(step);
        path.farWeights.push_back(std::pow(r, reach) / (1 + std::pow(r, reach)));
        step = step * step;
    }
    return path;
}

QImage reference(const QImage& src, const Uniforms& u) {
    const ReferencePath path = referencePath(u);
    const int w = int(std::lround(u[0])), h = int(std::lround(u[1]));
    const int f = path.factor;
    const Plane source = planeOf(src);
    const double kx = double(src.width()) / w, ky = double(src.height()) / h;
    // The working plane: the source itself, its 2 x 2 averages, or sampled at the centres of
    // the working pixels.
    Plane work{(w + f - 1) / f, (h + f - 1) / f, {}};
    const bool sameSize = src.width() == w && src.height() == h;
    for (int y = 0; y < work.height; ++y)
        for (int x = 0; x < work.width; ++x) {
            if (f == 2 && sameSize) {
                std::array<double, 4> sum{};
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        for (std::size_t ch = 0; ch < 4; ++ch) sum[ch] += source.at(2 * x + dx, 2 * y + dy)[ch] / 4;
                work.texels.push_back(sum);
            } else {
                work.texels.push_back(source.sample((x + 0.5) * f * kx - 0.5, (y + 0.5) * f * ky - 0.5));
            }
        }
    // Each pass pairs every pixel with the one its step further along.
    for (std::size_t j = 0; j < path.steps.size(); ++j) {
        Plane next{work.width, work.height, {}};
        for (int y = 0; y < work.height; ++y)
            for (int x = 0; x < work.width; ++x) {
                const QPointF far = mapPoint(path.steps[j], {x + 0.5, y + 0.5});
                next.texels.push_back(mixed(work.at(x, y), work.sample(far.x() - 0.5, far.y() - 0.5), path.farWeights[j]));
            }
        work = next;
    }
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QPointF p(x + 0.5, y + 0.5);
            const auto sharp = source.sample(p.x() * kx - 0.5, p.y() * ky - 0.5);
            const QPointF d = mapPoint(path.sweep, p) - p;
            const double share = path.steps.empty() ? 0.0 : path.blurShare(std::hypot(d.x(), d.y()));
            const QPointF m = p / f;
            const auto value = share > 0 ? mixed(sharp, work.sample(m.x() - 0.5, m.y() - 0.5), share) : sharp;
            QRgb px = 0;
            for (std::size_t ch = 0; ch < 4; ++ch) px |= QRgb(std::lround(value[ch])) << (8 * ch);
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
        int factor;
        // A tilt's path lengths are linear within a block: where the half-size blur is mixed
        // with the sharp scene, a share a hair off the exact one moves a stripe's pixel by 2.
        int tolerance = 1;
    } cases[] = {
        {"pan", uniforms(64, 48, 0, 21, {9.3, -4.7}), {64, 48}, 2},
        {"small pan at full size", uniforms(64, 48, 0, 21, {1.6, 0.7}), {64, 48}, 1},
        {"short pan at half size", uniforms(64, 48, 0, 21, {2.6, 1.1}), {64, 48}, 2},
        {"zoom in", uniforms(64, 48, 0.12, 21, {0, 0}), {64, 48}, 2},
        {"zoom out with pan", uniforms(64, 48, -0.2, 13, {-3.2, 6.1}), {64, 48}, 2},
        {"tilt", uniforms(64, 48, 0.03, 21, {2.0, 1.0}, {tilt, tilt + 9}), {64, 48}, 2, 2},
        {"tilt with a long pan", uniforms(64, 48, 0.03, 21, {8.0, -3.0}, {tilt, tilt + 9}), {64, 48}, 2},
        {"render scale 2", uniforms(64, 48, 0.05, 21, {5.0, 2.5}, {tilt, tilt + 9}, 2.0), {64, 48}, 2},
        {"odd size", uniforms(63, 47, 0.1, 21, {-7, 3}), {63, 47}, 2},
        {"source of another size", uniforms(64, 48, 0.08, 21, {4.0, 0}), {40, 30}, 2},
        {"another size at full size", uniforms(64, 48, 0, 21, {1.5, 0}), {40, 30}, 1},
        {"one sample", uniforms(64, 48, 0.3, 1, {20, 20}), {64, 48}, 1},
    };
    SceneMotionBlurProgram program;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SceneMotionBlurProgram::Path::fromUniforms(c.u).factor, c.factor);
        EXPECT_EQ(referencePath(c.u).factor, c.factor);
        EXPECT_EQ(referencePath(c.u).positions, SceneMotionBlurProgram::Path::fromUniforms(c.u).positions);
        const QImage src = testPicture(c.source.width(), c.source.height());
        QImage out;
        program.render(src, c.u, out);
        ASSERT_EQ(out.size(), QSize(int(c.u[0]), int(c.u[1])));
        EXPECT_LE(maxChannelDifference(out, reference(src, c.u)), c.tolerance);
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

TEST(SceneMotionBlurProgram, DrawingOverACanvasEqualsBlendingTheRenderedImage) {
    // Half-transparent scene over an opaque canvas, placed partly off its edges.
    QImage scene = testPicture(64, 48);
    QPainter(&scene).fillRect(QRect(0, 0, 20, 48), QColor(0, 0, 0, 0));
    const Uniforms u = uniforms(64, 48, 0.1, 21, {6, -3});
    SceneMotionBlurProgram program;
    QImage blurred;
    program.render(scene, u, blurred);
    for (const QPoint origin : {QPoint(0, 0), QPoint(10, 7), QPoint(-9, 30)}) {
        SCOPED_TRACE(origin.x());
        QImage expected(80, 60, QImage::Format_ARGB32_Premultiplied);
        expected.fill(qRgb(30, 90, 160));
        QImage canvas = expected.copy();
        QPainter(&expected).drawImage(origin, blurred);
        program.renderOver(scene, u, canvas, origin);
        EXPECT_LE(maxChannelDifference(canvas, expected), 1);
    }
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
}

TEST(SceneMotionBlurProgram, PositionsSplitTheSweepEvenly) {
    const double tilt[9] = {1.04, 0.02, -1.1, -0.01, 1.03, 0.4, 0.0004, -0.0003, 1.0};
    for (const auto& u : {uniforms(1920, 1080, 0, 21, {36, 14}), uniforms(1920, 1080, 0.044, 21, {36, 14}),
                          uniforms(1920, 1080, 0.03, 21, {20, 5}, {tilt, tilt + 9})}) {
        const auto path = SceneMotionBlurProgram::Path::fromUniforms(u);
        // At least the sample count: 21 gives 32 positions, five passes at half size.
        ASSERT_EQ(path.positions, 32);
        ASSERT_EQ(path.steps.size(), 5u);
        EXPECT_EQ(path.factor, 2);
        // Each pass's step is the previous one twice; the last, twice, is the whole sweep.
        const QPointF corners[] = {{0, 0}, {960, 540}, {1900, 20}, {30, 1070}};
        for (const QPointF p : corners) {
            const QPointF q = p / 2;
            for (std::size_t j = 0; j + 1 < path.steps.size(); ++j) {
                const QPointF twice = path.steps[j].map(path.steps[j].map(q));
                EXPECT_NEAR(twice.x(), path.steps[j + 1].map(q).x(), 1e-6);
                EXPECT_NEAR(twice.y(), path.steps[j + 1].map(q).y(), 1e-6);
            }
            const QPointF whole = path.steps.back().map(path.steps.back().map(q)) * 2;
            EXPECT_NEAR(whole.x(), path.end(p.x(), p.y()).x(), 1e-6);
            EXPECT_NEAR(whole.y(), path.end(p.x(), p.y()).y(), 1e-6);
        }
        // The weights fall from the newest position to half at the oldest: the product of
        // the passes' far-to-near ratios is 0.5^(31/31).
        double ratio = 1;
        for (int near : path.nearWeights) ratio *= double(SceneMotionBlurProgram::kWeightOne - near) / near;
        EXPECT_NEAR(ratio, 0.5, 0.02);
    }
    // Fewer positions where they would lie closer than half a working pixel; one sample or a
    // still camera copies.
    EXPECT_EQ(SceneMotionBlurProgram::Path::fromUniforms(uniforms(100, 80, 0, 21, {10, 0})).positions, 8);
    EXPECT_EQ(SceneMotionBlurProgram::Path::fromUniforms(uniforms(100, 80, 0, 21, {2, 0})).positions, 4);
    EXPECT_EQ(SceneMotionBlurProgram::Path::fromUniforms(uniforms(100, 80, 0, 7, {40, 0})).positions, 8);
    EXPECT_EQ(SceneMotionBlurProgram::Path::fromUniforms(uniforms(100, 80, 0, 1, {40, 0})).positions, 1);
    // A half turn has no real roots: the path falls back to the pan alone, and draws.
    const double halfTurn[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
    const Uniforms turned = uniforms(100, 80, 0, 21, {12, 0}, {halfTurn, halfTurn + 9});
    const auto fallback = SceneMotionBlurProgram::Path::fromUniforms(turned);
    ASSERT_FALSE(fallback.steps.empty());
    const QPointF q = fallback.steps.back().map(10, 10);
    EXPECT_NEAR(q.x(), 10 + 12 / 2.0 / fallback.factor, 1e-9);
    EXPECT_NEAR(q.y(), 10, 1e-9);
    QImage out;
    SceneMotionBlurProgram().render(testPicture(100, 80), turned, out);
    EXPECT_EQ(out.size(), QSize(100, 80));
    EXPECT_EQ(SceneMotionBlurProgram::Path::fromUniforms(uniforms(100, 80, 0, 21, {0.3, 0})).positions, 1);
}

TEST(SceneMotionBlurProgram, FramesDrawnAtOnceFromTwoThreadsEachComeOutWhole) {
    // One shared program: the preview and an export may draw at the same time.
    const SceneMotionBlurProgram program;
    const QImage a = testPicture(320, 240), b = testPicture(320, 240).mirrored(true, false);
    const Uniforms ua = uniforms(320, 240, 0.1, 21, {12.5, -6.0}), ub = uniforms(320, 240, -0.05, 13, {-20, 3});
    QImage expectedA, expectedB;
    program.render(a, ua, expectedA);
    program.render(b, ub, expectedB);
    // One count per thread: a shared one would itself be a race.
    int wrongA = 0, wrongB = 0;
    std::thread other([&] {
        for (int i = 0; i < 20; ++i) {
            QImage out;
            program.render(b, ub, out);
            if (out != expectedB) ++wrongB;
        }
    });
    for (int i = 0; i < 20; ++i) {
        QImage out;
        program.render(a, ua, out);
        if (out != expectedA) ++wrongA;
    }
    other.join();
    EXPECT_EQ(wrongA, 0);
    EXPECT_EQ(wrongB, 0);
}
