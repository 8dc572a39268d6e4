#include "quorvane_engine/effects/scene_motion_blur_program.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

using namespace motion_blur;

SceneMotionBlurProgram::Path SceneMotionBlurProgram::Path::fromUniforms(const Uniforms& u) {
    Path path;
    path.cx = u[2];
    path.cy = u[3];
    path.tx = std::isfinite(u[6]) ? u[6] : 0.0;
    path.ty = std::isfinite(u[7]) ? u[7] : 0.0;
    const double samples = u[5];
    const int count = std::isfinite(samples) ? int(std::clamp(std::round(samples), 1.0, 256.0)) : 1;
    path.fineTaps = int(std::ceil(std::sqrt(double(count))));
    path.coarseTaps = (count + path.fineTaps - 1) / path.fineTaps;
    const double scale = u[21] > 0 && std::isfinite(u[21]) ? u[21] : 1.0;
    if (u[8] > 0.5) {
        // The homography maps the frame's canvas to the lookback camera's (logical units); a
        // pixel's content came from where the inverse takes it.
        const double a = u[9], b = u[10], c = u[11], d = u[12], e = u[13], f = u[14], g = u[15], h = u[16], i = u[17];
        const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
        if (std::isfinite(det) && std::abs(det) >= 1e-12) {
            const double inv[9] = {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
                                   (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
                                   (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
            // In output pixels: S * inv * S^-1 with S the render scale.
            const double m[9] = {inv[0], inv[1], inv[2] * scale, inv[3], inv[4], inv[5] * scale,
                                 inv[6] / scale, inv[7] / scale, inv[8]};
            std::copy(m, m + 9, path.m);
            path.hasHomography = true;
            const QPointF centre = path.end(path.cx, path.cy);  // anchor still zero here
            path.anchorX = centre.x() - path.tx - path.cx;
            path.anchorY = centre.y() - path.ty - path.cy;
        }
    } else if (std::isfinite(u[4]) && 1.0 - u[4] > 1e-6) {
        path.zoomScale = 1.0 / (1.0 - u[4]);
    }
    return path;
}

QPointF SceneMotionBlurProgram::Path::end(double x, double y) const {
    if (hasHomography) {
        const double w = m[6] * x + m[7] * y + m[8];
        if (!(std::abs(w) > 1e-9)) return {x + tx, y + ty};
        return {(m[0] * x + m[1] * y + m[2]) / w - anchorX + tx, (m[3] * x + m[4] * y + m[5]) / w - anchorY + ty};
    }
    return {cx + (x - cx) * zoomScale + tx, cy + (y - cy) * zoomScale + ty};
}

namespace {

// One pass: out(p) = sum of weight[i] * source(p + i * spacing * D(p)), with D the pixel's path;
// still pixels copy source(p). The source may have another size than the output.
template <typename Path, typename Pixel, typename Out>
void gatherPass(const Texture<Pixel>& tex, Out* outBits, qsizetype outStride, int w, int h, const Path& path,
                double spacing, const std::vector<float>& weights, std::vector<int>& rowStarts) {
    const double kx = double(tex.width) / w, ky = double(tex.height) / h;
    const bool sameSize = tex.width == w && tex.height == h;
    const int taps = int(weights.size());
    const float* weight = weights.data();
    const double fixed = double(kOne);
    auto rows = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            Out* out = outBits + y * outStride;
            const double py = y + 0.5;
            for (int x = 0; x < w; ++x) {
                const double px = x + 0.5;
                const QPointF e = path.end(px, py);
                const double dx = e.x() - px, dy = e.y() - py;
                const bool still = !(dx * dx + dy * dy >= Path::kStill * Path::kStill);
                if (still && sameSize) {
                    const Pixel p = tex.row(y)[x];
                    if constexpr (sizeof(Out) == sizeof(Pixel)) out[x] = p;
                    else if constexpr (sizeof(Out) == 8) out[x] = widen(p);
                    else out[x] = narrow(p);
                    continue;
                }
                // Texel space: texel centres at integers.
                std::int64_t fx = roundToFixed((px * kx - 0.5) * fixed);
                std::int64_t fy = roundToFixed((py * ky - 0.5) * fixed);
                Accumulator acc;
                if (still) {
                    acc.add(tex, fx, fy, 1.0f);
                } else {
                    const auto sx = roundToFixed(dx * spacing * kx * fixed);
                    const auto sy = roundToFixed(dy * spacing * ky * fixed);
                    for (int i = 0; i < taps; ++i, fx += sx, fy += sy) acc.add(tex, fx, fy, weight[i]);
                }
                if constexpr (sizeof(Out) == 8) out[x] = acc.pixel16<Pixel>();
                else out[x] = acc.pixel8<Pixel>();
            }
        }
    };
    forRows(h, qsizetype(w) * h, rowStarts, rows);
}

}  // namespace

void SceneMotionBlurProgram::render(const QImage& sampler0, const Uniforms& u, QImage& target) const {
    const int w = std::isfinite(u[0]) ? std::max(0, int(std::lround(u[0]))) : 0;
    const int h = std::isfinite(u[1]) ? std::max(0, int(std::lround(u[1]))) : 0;
    if (target.width() != w || target.height() != h || target.format() != QImage::Format_ARGB32_Premultiplied)
        target = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    if (w == 0 || h == 0) return;
    if (sampler0.isNull()) {
        target.fill(0);
        return;
    }
    QImage source = sampler0.format() == QImage::Format_ARGB32_Premultiplied
        ? sampler0
        : sampler0.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (w < 2 || h < 2 || source.width() < 2 || source.height() < 2) {
        // Too small to blur: the bilinear reads need 2 x 2 texels.
        target = source.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return;
    }
    const Path path = Path::fromUniforms(u);
    const double unit = path.unit();
    std::vector<double>& relative = relative_;
    relative.assign(std::size_t(path.fineTaps), 1.0);
    normaliseWeights(relative, fineWeights_);
    relative.resize(std::size_t(path.coarseTaps));
    for (int j = 0; j < path.coarseTaps; ++j)
        relative[std::size_t(j)] = tapWeight((j * path.fineTaps + (path.fineTaps - 1) / 2.0) * unit);
    normaliseWeights(relative, coarseWeights_);

    fine_.resize(std::size_t(w) * std::size_t(h));
    gatherPass(textureOf(source), fine_.data(), w, w, h, path, unit, fineWeights_, rowStarts_);
    auto* out = reinterpret_cast<std::uint32_t*>(target.bits());
    gatherPass(Texture16{fine_.data(), w, w, h}, out, target.bytesPerLine() / 4, w, h, path, unit * path.fineTaps,
               coarseWeights_, rowStarts_);
}

}  // namespace quorvane
