#pragma once

#include <QImage>

namespace quorvane {

// What the blur sees beyond the image's edges.
enum class BlurEdgeMode {
    transparent,  // zero outside: shapes fade out at the border (shadows, glows)
    clamp,        // the edge pixels repeat: a full-frame picture keeps its edges
};

// Half width of the kernel the blur uses for a sigma: 3 sigma, rounded up. Callers that blur a
// shape give it this margin on every side so nothing is cut off.
int gaussianBlurRadius(double sigma);

// Separable Gaussian blur with a kernel of `gaussianBlurRadius(sigma)` taps each side, normalised.
// Takes Format_ARGB32_Premultiplied (any other colour format is converted to it) or
// Format_Alpha8 (one channel, four times cheaper: blur a shadow's mask, then tint it). Returns an
// image of the same size and format; a sigma below 0.1 returns the picture unchanged. Large
// images are processed in parallel over rows; the result is the same whatever the split.
QImage gaussianBlur(const QImage& image, double sigma, BlurEdgeMode edges = BlurEdgeMode::transparent);

}  // namespace quorvane
