#pragma once

#include <QImage>
#include <QPointF>

#include <array>
#include <vector>

#include "quorvane_engine/effects/motion_blur_sampling.h"

namespace quorvane {

// The scene blur's fragment program, run on the CPU: every output pixel averages the scene
// image along the path the camera swept across it during the exposure. The path is a straight
// line from the pixel to where its content was at the start of the exposure: the pan
// (`translation`) plus the zoom and tilt of the lookback camera (the homography re-anchored at
// the canvas centre, so the pan is counted once). Taps are about a pixel apart, up to the
// sample count, with weights fading towards the older end, so a slow region costs less than a
// fast one and a still one costs a copy.
class SceneMotionBlurProgram {
public:
    static constexpr int kUniformCount = 22;
    using Uniforms = std::array<float, kUniformCount>;

    // Relative weight at s in 0..1 along the path (0: now, 1: start of the exposure).
    static double tapWeight(double s) { return 1.0 - 0.5 * s; }
    // Largest spacing of neighbouring taps, in output pixels.
    static constexpr double kTapSpacing = 1.0;

    // Where one output pixel's path goes, in output pixel coordinates (pixel centres at +0.5).
    struct Path {
        bool hasHomography = false;
        double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // output pixels to the path's far end
        double anchorX = 0, anchorY = 0;            // re-anchoring so the centre does not move
        double zoomScale = 1;                        // used without a homography
        double cx = 0, cy = 0, tx = 0, ty = 0;
        int maxCount = 1;

        static Path fromUniforms(const Uniforms& u);
        QPointF end(double x, double y) const;
        // Taps for a path of this length: 1 (a copy) when shorter than half a pixel.
        int tapCount(double length) const;
    };

    // Writes the blurred `sampler0` into `target` (premultiplied, the output size W x H; it is
    // (re)allocated only when its size or format differs). `sampler0` is read in normalised
    // coordinates, so it may have another size than the output.
    void render(const QImage& sampler0, const Uniforms& uniforms, QImage& target) const;

private:
    mutable motion_blur::WeightTable weights_;
    mutable std::vector<int> rowStarts_;
};

}  // namespace quorvane
