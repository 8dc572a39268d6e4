#include "quorvane_engine/effects/gaussian_blur.h"

#include "quorvane_engine/effects/band_workers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quorvane {

namespace {

// Below this many pixels the thread hand-off costs more than it saves.

std::vector<float> makeKernel(double sigma, int radius) {
    std::vector<float> kernel(static_cast<size_t>(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        const double w = std::exp(-(double(i) * i) / (2.0 * sigma * sigma));
        kernel[static_cast<size_t>(i + radius)] = static_cast<float>(w);
        sum += w;
    }
    for (float& w : kernel) w = static_cast<float>(w / sum);
    return kernel;
}

inline uint8_t toByte(float v) {
    // Round to nearest; the kernel is normalised so v stays within 0..255 up to rounding noise.
    const float r = v + 0.5f;
    return static_cast<uint8_t>(r <= 0.f ? 0.f : (r >= 255.f ? 255.f : r));
}

// Blurs `channels` interleaved 8-bit channels; the work buffer is float, one image's worth.
void blurChannels(QImage& image, int channels, double sigma, BlurEdgeMode edges) {
    const int w = image.width();
    const int h = image.height();
    const int radius = gaussianBlurRadius(sigma);
    const std::vector<float> kernel = makeKernel(sigma, radius);
    const float* k = kernel.data();
    const int taps = 2 * radius + 1;
    const qsizetype rowFloats = qsizetype(w) * channels;
    const qsizetype pixels = qsizetype(w) * h;
    const bool clamp = edges == BlurEdgeMode::clamp;
    // Detached once here; workers write through the pointer (scanLine() runs the detach check,
    // which writes to the image's shared header, from every thread for every row).
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();

    // Horizontal pass: each row, padded by the radius on both sides, into floats.
    std::vector<float> horizontal(static_cast<size_t>(rowFloats * h));
    BandWorkers::forRows(0, h, pixels, [&](int y0, int y1) {
        std::vector<float> padded(static_cast<size_t>((w + 2 * radius) * channels), 0.f);
        for (int y = y0; y < y1; ++y) {
            const uchar* src = image.constScanLine(y);
            float* p = padded.data();
            for (int x = -radius; x < w + radius; ++x) {
                const int sx = std::clamp(x, 0, w - 1);
                const bool inside = x == sx;
                for (int c = 0; c < channels; ++c)
                    *p++ = (inside || clamp) ? float(src[sx * channels + c]) : 0.f;
            }
            float* out = horizontal.data() + qsizetype(y) * rowFloats;
            std::fill(out, out + rowFloats, 0.f);
            for (int t = 0; t < taps; ++t) {
                const float wt = k[t];
                const float* in = padded.data() + qsizetype(t) * channels;
                for (qsizetype i = 0; i < rowFloats; ++i) out[i] += wt * in[i];
            }
        }
    });

    // Vertical pass, row by row so that the inner loop runs along contiguous memory.
    BandWorkers::forRows(0, h, pixels, [&](int y0, int y1) {
        std::vector<float> acc(static_cast<size_t>(rowFloats));
        for (int y = y0; y < y1; ++y) {
            std::fill(acc.begin(), acc.end(), 0.f);
            for (int t = 0; t < taps; ++t) {
                int sy = y + t - radius;
                if (sy < 0 || sy >= h) {
                    if (!clamp) continue;
                    sy = std::clamp(sy, 0, h - 1);
                }
                const float wt = k[t];
                const float* in = horizontal.data() + qsizetype(sy) * rowFloats;
                float* a = acc.data();
                for (qsizetype i = 0; i < rowFloats; ++i) a[i] += wt * in[i];
            }
            uchar* dst = bits + y * stride;
            for (qsizetype i = 0; i < rowFloats; ++i) dst[i] = toByte(acc[static_cast<size_t>(i)]);
        }
    });
}

}  // namespace

int gaussianBlurRadius(double sigma) {
    if (!(sigma >= 0.1)) return 0;
    return static_cast<int>(std::ceil(3.0 * sigma));
}

QImage gaussianBlur(const QImage& image, double sigma, BlurEdgeMode edges) {
    if (image.isNull()) return image;
    QImage result = image.format() == QImage::Format_Alpha8
        ? image.copy()
        : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (gaussianBlurRadius(sigma) == 0 || result.width() == 0 || result.height() == 0) return result;
    // Premultiplied ARGB blurs per byte: the channel order does not matter to a per-channel
    // filter, and premultiplied values blur without dark fringes.
    blurChannels(result, result.format() == QImage::Format_Alpha8 ? 1 : 4, sigma, edges);
    return result;
}

}  // namespace quorvane
