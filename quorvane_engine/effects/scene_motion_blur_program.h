#pragma once

#include <QImage>
#include <QPoint>
#include <QPointF>

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "quorvane_engine/effects/homography.h"

namespace quorvane {

// The scene blur's fragment program, run on the CPU: every output pixel averages the scene
// along the path the camera swept across it during the exposure.
//
// The camera's movement over the exposure is one projective map, the sweep: it takes a pixel
// to where its content was when the shutter opened (the pan from `translation`, the zoom and
// tilt from the lookback camera, re-anchored at the canvas centre so the pan counts once). The
// in-between cameras are its fractional powers, so the path of every pixel is the camera's own
// motion, and N = 2^m evenly spaced positions along it (the starts of N equal slices of the
// exposure) are summed in m passes: pass j averages each pixel with the one 2^j steps further
// along, where a step is the sweep's N-th root. Each pass reads two pixels, so 32
// positions cost five bilinear reads. The weights fall off towards the older end, like a
// shutter that closes slowly.
//
// When the camera moves by more than a couple of pixels the passes run at half the output
// size (the smear hides the lost detail); pixels that barely move take the sharp scene, and
// those moving by less than half a pixel are copied.
class SceneMotionBlurProgram {
public:
    static constexpr int kUniformCount = 22;
    using Uniforms = std::array<float, kUniformCount>;

    // Weights are integers of this total.
    static constexpr int kWeightOne = 1024;

    // How the frame is blurred. Coordinates are continuous, pixel centres at +0.5.
    struct Path {
        // Output pixels: a pixel to where its content was at the start of the exposure.
        Homography sweep;
        // The passes run at 1 / factor of the output size (1 or 2).
        int factor = 1;
        // Positions along every path: a power of two; 1 copies the scene.
        int positions = 1;
        // Working pixels: steps[j] = sweep^(2^j / positions), one per pass.
        std::vector<Homography> steps;
        // Per pass, the weight of the nearer of its two pixels (of kWeightOne).
        std::vector<int> nearWeights;
        // From this path length on, a pixel shows only the blurred scene.
        double blendLength = 1.0;

        static Path fromUniforms(const Uniforms& u);
        QPointF end(double x, double y) const { return sweep.map(x, y); }
        // How much of the blurred scene (of kWeightOne) a pixel whose path is `length` output
        // pixels long shows; the rest is the sharp scene.
        int blurShare(double length) const {
            if (!(length > kStill)) return 0;
            if (length >= blendLength) return kWeightOne;
            // Positive and far below 2^52: adding a half and truncating rounds as lround() does,
            // without its call in the per-pixel loop.
            return int(kWeightOne * (length - kStill) / (blendLength - kStill) + 0.5);
        }

        // Paths shorter than this many pixels are copies.
        static constexpr double kStill = 0.5;
        // From this longest path on, the passes run at half size: a quarter of the pixels, and
        // pixels moving less than blendLength still show the sharp scene mixed in.
        static constexpr double kHalfSizeLength = 2.0;
        // Relative weight of the oldest position (the newest has 1).
        static constexpr double kOldestWeight = 0.5;
    };

    // Writes the blurred `sampler0` into `target` (premultiplied, the output size W x H; it is
    // (re)allocated only when its size or format differs). `sampler0` is read in normalised
    // coordinates, so it may have another size than the output.
    void render(const QImage& sampler0, const Uniforms& uniforms, QImage& target) const;

    // Draws the blurred `sampler0` over `canvas` (premultiplied ARGB) with its top-left corner
    // at `origin`, source over, as filling that rectangle with the program would.
    void renderOver(const QImage& sampler0, const Uniforms& uniforms, QImage& canvas, QPoint origin) const;

private:
    void run(const QImage& sampler0, const Uniforms& uniforms, std::uint32_t* out, qsizetype outStride, int outWidth,
             int outHeight, int left, int top, bool over) const;

    mutable std::mutex workMutex_;
    mutable std::vector<std::uint64_t> work_[2];  // the passes' buffers, channel x 128
};

}  // namespace quorvane
