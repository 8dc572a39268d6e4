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
// the canvas centre, so the pan is counted once). The path holds at least `sampleCount`
// evenly spaced positions, weighted to fade towards the older end, like a shutter that closes
// slowly. They are gathered in two passes: a fine pass averages `fineTaps` neighbouring
// positions into a buffer, a coarse pass gathers `coarseTaps` of those averages a block
// apart, so 21 positions cost 10 taps. Pixels that move less than half a pixel are copied.
class SceneMotionBlurProgram {
public:
    static constexpr int kUniformCount = 22;
    using Uniforms = std::array<float, kUniformCount>;

    // Relative weight at s in 0..1 along the path (0: now, 1: start of the exposure).
    static double tapWeight(double s) { return 1.0 - 0.5 * s; }

    // Where one output pixel's path goes, in output pixel coordinates (pixel centres at +0.5).
    struct Path {
        bool hasHomography = false;
        double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // output pixels to the path's far end
        double anchorX = 0, anchorY = 0;            // re-anchoring so the centre does not move
        double zoomScale = 1;                        // used without a homography
        double cx = 0, cy = 0, tx = 0, ty = 0;
        int fineTaps = 1;
        int coarseTaps = 1;

        static Path fromUniforms(const Uniforms& u);
        QPointF end(double x, double y) const;
        // Fraction of the path between neighbouring positions (0 with one position).
        double unit() const { return fineTaps * coarseTaps > 1 ? 1.0 / (fineTaps * coarseTaps - 1) : 0.0; }
        // Paths shorter than this many pixels are copies.
        static constexpr double kStill = 0.5;
    };

    // Writes the blurred `sampler0` into `target` (premultiplied, the output size W x H; it is
    // (re)allocated only when its size or format differs). `sampler0` is read in normalised
    // coordinates, so it may have another size than the output.
    void render(const QImage& sampler0, const Uniforms& uniforms, QImage& target) const;

private:
    mutable std::vector<double> relative_;
    mutable std::vector<float> fineWeights_, coarseWeights_;
    mutable std::vector<int> rowStarts_;
    mutable std::vector<std::uint64_t> fine_;  // the fine pass's output, channel x 128
};

}  // namespace quorvane
