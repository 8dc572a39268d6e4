#pragma once

#include <cstdint>
#include <optional>

#include <QImage>
#include <QSize>

namespace host {

// One of the eight ways a stored picture is turned and mirrored for display, as the
// linear part (a, b, c, d) of its display transform: a source point (x, y) lands at
// (a x + c y + tx, b x + d y + ty), y pointing down.
struct VideoOrientation {
    int a = 1, b = 0, c = 0, d = 1;

    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1; }
    bool swapsSides() const { return a == 0; }
    // Whole degrees, clockwise, of the turn (0, 90, 180 or 270).
    int rotationDegrees() const;
    QSize uprightSize(QSize stored) const;
    bool operator==(const VideoOrientation&) const = default;
};

// The orientation of a stream's display matrix (nine 16.16 / 2.30 fixed-point values as
// libavutil stores them); none for matrices that are not one of the eight (scaled,
// sheared, other angles), which are ignored.
std::optional<VideoOrientation> orientationFromDisplayMatrix(const std::int32_t* matrix);

// The translation that keeps the turned picture at the origin, for a stored w x h.
struct Translation {
    double tx = 0, ty = 0;
};
Translation standardizedTranslation(const VideoOrientation& o, int width, int height);

// Writes the stored 32-bit picture (width x height, stride in bytes) upright into dst,
// which has the upright size.
void writeUpright(const std::uint8_t* src, int width, int height, int srcStride, const VideoOrientation& o,
                  QImage& dst);

}  // namespace host
