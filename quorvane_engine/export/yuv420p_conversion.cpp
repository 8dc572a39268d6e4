/*
 * Converts the frame in one pass over blocks of 2 x 2 pixels, each giving four luma samples and
 * one sample of U and V, in integer arithmetic throughout. The unit of work handed out is a chroma
 * row with its two luma rows, so bands write to separate bytes and need no locking.
 */
#include "quorvane_engine/export/yuv420p_conversion.h"

#include <cstdint>
#include <stdexcept>

#include "quorvane_engine/effects/band_workers.h"
#include "quorvane_engine/export/ffmpeg_encoder.h"

namespace quorvane {

namespace {

// BT.601 limited range in 15-bit fixed point: luma 219/255 and chroma 224/255 of full swing.
constexpr int kYR = 8414, kYG = 16519, kYB = 3209;
// Each chroma row sums to 0, so any grey gives exactly 128.
constexpr int kUR = -4857, kUG = -9535, kUB = 14392;
constexpr int kVR = 14392, kVG = -12052, kVB = -2340;

inline std::uint8_t luma(int r, int g, int b) {
    // 16 << 15 lifts black to 16 and 1 << 14 rounds to nearest. White comes to 235.
    return std::uint8_t((kYR * r + kYG * g + kYB * b + (16 << 15) + (1 << 14)) >> 15);
}

// r, g, b: sums over four pixels.
inline std::uint8_t chroma(int cr, int cg, int cb, int r, int g, int b) {
    // Two more bits of shift than in luma divide the sum of four pixels by 4. Four pure blue
    // pixels give U = 240. The offset of 128 also keeps the value positive before the shift.
    return std::uint8_t((cr * r + cg * g + cb * b + (128 << 17) + (1 << 16)) >> 17);
}

}  // namespace

QByteArray convertBgraToYuv420p(const QByteArray& bgra, int width, int height) {
    // The product is formed in qsizetype, so a large frame does not overflow int. Surplus bytes
    // are accepted and not read.
    if (width <= 0 || height <= 0 || bgra.size() < qsizetype(width) * height * 4) {
        throw std::invalid_argument("convertBgraToYuv420p: too few bytes for the frame size");
    }
    const int cw = (width + 1) / 2;
    const int ch = (height + 1) / 2;
    QByteArray out(rawFrameBytes(FfmpegPixelFormat::yuv420p, width, height), Qt::Uninitialized);
    const auto* src = reinterpret_cast<const std::uint8_t*>(bgra.constData());
    auto* yPlane = reinterpret_cast<std::uint8_t*>(out.data());
    std::uint8_t* uPlane = yPlane + qsizetype(width) * height;
    std::uint8_t* vPlane = uPlane + qsizetype(cw) * ch;
    const qsizetype stride = qsizetype(width) * 4;

    BandWorkers::forRows(0, ch, std::int64_t(width) * height, [&](int first, int end) {
        for (int cy = first; cy < end; ++cy) {
            const int y0 = 2 * cy;
            // With an odd height the last row stands in for its missing partner: at height 5,
            // block row 2 uses row 4 twice. Its luma is written twice with equal values and it
            // counts double in the chroma mean. Columns do the same.
            const int y1 = y0 + 1 < height ? y0 + 1 : y0;
            const std::uint8_t* row0 = src + y0 * stride;
            const std::uint8_t* row1 = src + y1 * stride;
            std::uint8_t* yRow0 = yPlane + qsizetype(y0) * width;
            std::uint8_t* yRow1 = yPlane + qsizetype(y1) * width;
            std::uint8_t* uRow = uPlane + qsizetype(cy) * cw;
            std::uint8_t* vRow = vPlane + qsizetype(cy) * cw;
            for (int cx = 0; cx < cw; ++cx) {
                const int x0 = 2 * cx;
                const int x1 = x0 + 1 < width ? x0 + 1 : x0;
                const std::uint8_t* p00 = row0 + x0 * 4;
                const std::uint8_t* p01 = row0 + x1 * 4;
                const std::uint8_t* p10 = row1 + x0 * 4;
                const std::uint8_t* p11 = row1 + x1 * 4;
                // Bytes are in the order B, G, R, A, and alpha is not read.
                yRow0[x0] = luma(p00[2], p00[1], p00[0]);
                yRow0[x1] = luma(p01[2], p01[1], p01[0]);
                yRow1[x0] = luma(p10[2], p10[1], p10[0]);
                yRow1[x1] = luma(p11[2], p11[1], p11[0]);
                const int b = p00[0] + p01[0] + p10[0] + p11[0];
                const int g = p00[1] + p01[1] + p10[1] + p11[1];
                const int r = p00[2] + p01[2] + p10[2] + p11[2];
                uRow[cx] = chroma(kUR, kUG, kUB, r, g, b);
                vRow[cx] = chroma(kVR, kVG, kVB, r, g, b);
            }
        }
    }, 4);
    return out;
}

}  // namespace quorvane
