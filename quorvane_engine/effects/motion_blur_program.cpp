/*
 * Draws a sprite into the target quad, smeared along a direction, by averaging up to 64 bilinear
 * reads per output pixel. The step between reads and their weights are worked out once per call,
 * then rows are filled through BandWorkers, each pixel with its own Accumulator. The weight
 * buffers are members reused between calls, so calls on one instance must not overlap.
 */
#include "quorvane_engine/effects/motion_blur_program.h"

#include "quorvane_engine/effects/band_workers.h"

#include <algorithm>
#include <cmath>

#include "quorvane_engine/effects/motion_blur_sampling.h"

namespace quorvane {

using namespace motion_blur;

void MotionBlurProgram::render(const QImage& sampler0, const Uniforms& u, QImage& target) const {
    if (target.format() != QImage::Format_ARGB32_Premultiplied || target.isNull()) {
        target = QImage();
        return;
    }
    const int w = target.width(), h = target.height();
    const double quadW = u[0], quadH = u[1];
    // The negated comparisons also catch NaN; Accumulator::add needs at least 2 x 2 texels.
    if (sampler0.isNull() || !(quadW > 0) || !(quadH > 0) || sampler0.width() < 2 || sampler0.height() < 2) {
        target.fill(0);
        return;
    }
    const QImage sprite = sampler0.format() == QImage::Format_ARGB32_Premultiplied
        ? sampler0
        : sampler0.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Holds only a raw pointer, so `sprite` must outlive the row work.
    const Texture8 tex = textureOf(sprite);
    // Quad units to sprite texels.
    const double kx = tex.width / quadW, ky = tex.height / quadH;
    double dirX = std::isfinite(u[2]) ? u[2] : 0.0, dirY = std::isfinite(u[3]) ? u[3] : 0.0;
    const double length = std::isfinite(u[4]) ? std::max(0.0, double(u[4])) : 0.0;
    const double pixels = std::hypot(dirX * length * kx, dirY * length * ky);
    // Reads sit at most a texel apart until the cap: 10 texels give 11 taps, 126 give 64 taps two
    // texels apart.
    const int taps = pixels >= 0.5 ? int(std::min<double>(kMaxTaps, std::ceil(pixels) + 1)) : 1;
    relative_.resize(std::size_t(taps));
    // Four taps give 1, 0.75, 0.5, 0.25, normalised to 0.4, 0.3, 0.2, 0.1.
    for (int i = 0; i < taps; ++i)
        relative_[std::size_t(i)] = taps == 1 ? 1.0 : 1.0 - (1.0 - 1.0 / taps) * i / (taps - 1);
    normaliseWeights(relative_, weights_);
    const double fixed = double(kOne);
    const std::int64_t sx = taps > 1 ? roundToFixed(dirX * length * kx / (taps - 1) * fixed) : 0;
    const std::int64_t sy = taps > 1 ? roundToFixed(dirY * length * ky / (taps - 1) * fixed) : 0;
    const double ox = quadW / w, oy = quadH / h;  // output pixels to quad units

    // Detached once here; workers write through the pointer, not scanLine(), whose detach
    // check writes to the image's shared header.
    uchar* const bits = target.bits();
    const qsizetype stride = target.bytesPerLine();
    auto rows = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            auto* out = reinterpret_cast<std::uint32_t*>(bits + y * stride);
            // Subtracting 0.5 puts texel centres at integers: at two output pixels per texel, row
            // 0 reads at -0.25.
            std::int64_t fy0 = roundToFixed(((y + 0.5) * oy * ky - 0.5) * fixed);
            for (int x = 0; x < w; ++x) {
                std::int64_t fx = roundToFixed(((x + 0.5) * ox * kx - 0.5) * fixed), fy = fy0;
                Accumulator acc;
                for (int i = 0; i < taps; ++i, fx += sx, fy += sy) {
                    // Beyond the sprite is empty, not its repeated edge.
                    if (fx < -kOne || fy < -kOne || fx > (std::int64_t(tex.width) << kFracBits) ||
                        fy > (std::int64_t(tex.height) << kFracBits))
                        continue;
                    // Skipped taps' weights are not redistributed, so pixels fade out as their
                    // path leaves the sprite.
                    acc.add(tex, fx, fy, weights_[std::size_t(i)]);
                }
                out[x] = acc.pixel8<std::uint32_t>();
            }
        }
    };
    BandWorkers::forRows(0, h, qsizetype(w) * h, rows);
}

}  // namespace quorvane
