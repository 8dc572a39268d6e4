/*
 * Reads a display matrix as one of eight right-angle orientations and copies stored 32-bit pixels
 * into an upright image. The matrix check comes first; the accepted orientation then picks a
 * translation from a fixed table, and the pixel copy shifts by it.
 */
#include "host/player/video_orientation.h"

#include <cmath>
#include <cstring>

namespace host {

// The angle is that of the transformed x axis, (a, b). With a = 0 and b = -1, atan2 gives -90,
// which becomes 270. A mirror does not show here: a = 1, d = -1 also yields 0.
int VideoOrientation::rotationDegrees() const {
    int deg = static_cast<int>(std::lround(std::atan2(static_cast<double>(b), static_cast<double>(a)) * 180.0 / M_PI));
    if (deg < 0) {
        deg += 360;
    }
    return deg;
}

QSize VideoOrientation::uprightSize(QSize stored) const { return swapsSides() ? stored.transposed() : stored; }

std::optional<VideoOrientation> orientationFromDisplayMatrix(const std::int32_t* matrix) {
    if (!matrix) {
        return std::nullopt;
    }
    // a, b, c, d are 16.16; only exact -1, 0, 1 entries and no translation in the
    // projective column count.
    const auto unit = [](std::int32_t v) -> std::optional<int> {
        if (v == 0) return 0;
        if (v == 1 << 16) return 1;
        if (v == -(1 << 16)) return -1;
        return std::nullopt;
    };
    // The matrix's own translation, at indexes 6 and 7, is not read; standardizedTranslation
    // derives one from the picture size.
    const auto a = unit(matrix[0]), b = unit(matrix[1]), c = unit(matrix[3]), d = unit(matrix[4]);
    if (!a || !b || !c || !d || matrix[2] != 0 || matrix[5] != 0) {
        return std::nullopt;
    }
    const VideoOrientation o{*a, *b, *c, *d};
    // Exactly one non-zero per row and column: a turn or a mirror, nothing degenerate.
    const bool straight = (o.a != 0 && o.d != 0 && o.b == 0 && o.c == 0);
    const bool crossed = (o.a == 0 && o.d == 0 && o.b != 0 && o.c != 0);
    if (!straight && !crossed) {
        return std::nullopt;
    }
    return o;
}

Translation standardizedTranslation(const VideoOrientation& o, int width, int height) {
    const double w = width, h = height;
    struct Row {
        int a, b, c, d;
        double tx, ty;
    };
    // Each row pairs an orientation with the offset that brings negative coordinates back to zero.
    // For {0, 1, -1, 0}, X is -y and runs down to -h, so tx is h.
    const Row rows[] = {
        {1, 0, 0, 1, 0, 0},   {-1, 0, 0, -1, w, h}, {0, -1, 1, 0, 0, w}, {0, 1, -1, 0, h, 0},
        {-1, 0, 0, 1, w, 0},  {1, 0, 0, -1, 0, h},  {0, -1, -1, 0, h, w}, {0, 1, 1, 0, 0, 0},
    };
    for (const Row& r : rows) {
        if (r.a == o.a && r.b == o.b && r.c == o.c && r.d == o.d) {
            return {r.tx, r.ty};
        }
    }
    return {};
}

void writeUpright(const std::uint8_t* src, int width, int height, int srcStride, const VideoOrientation& o,
                  QImage& dst) {
    if (o.isIdentity()) {
        // Copied row by row because the two strides may differ.
        for (int y = 0; y < height; ++y) {
            std::memcpy(dst.scanLine(y), src + static_cast<std::ptrdiff_t>(y) * srcStride,
                        static_cast<std::size_t>(width) * 4);
        }
        return;
    }
    // The destination pixels are whole pixels: the translation is one less than the
    // side's length (pixel centres, not edges).
    const Translation t = standardizedTranslation(o, width, height);
    // For a 4 x 3 picture turned by 90 degrees, tx is 3 - 1 = 2: source (0, 0) lands at (2, 0) and
    // (3, 2) at (0, 3), inside the 3 x 4 destination. A zero offset stays zero instead of becoming
    // -1.
    const int tx = t.tx > 0 ? static_cast<int>(t.tx) - 1 : 0;
    const int ty = t.ty > 0 ? static_cast<int>(t.ty) - 1 : 0;
    auto* out = reinterpret_cast<std::uint32_t*>(dst.bits());
    const std::ptrdiff_t outStride = dst.bytesPerLine() / 4;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(src + static_cast<std::ptrdiff_t>(y) * srcStride);
        for (int x = 0; x < width; ++x) {
            const int X = o.a * x + o.c * y + tx;
            const int Y = o.b * x + o.d * y + ty;
            out[Y * outStride + X] = row[x];
        }
    }
}

}  // namespace host
