#pragma once

#include <QImage>

#include <array>
#include <vector>

namespace quorvane {

// The cursor's trail blur, run on the CPU: draws the cursor sprite into a quad, smeared back
// along the direction of motion. Each output pixel averages the sprite along `length` canvas
// units ahead of it in the direction of motion, so the copies trail behind the cursor; the
// weights fall from 1 at the cursor to 1/count at the far end, as the stamped copies do.
class MotionBlurProgram {
public:
    static constexpr int kUniformCount = 7;
    // 0, 1: the quad's size; 2, 3: the unit direction of motion; 4: the blur length in canvas
    // units; 5, 6: the sprite's size in pixels.
    using Uniforms = std::array<float, kUniformCount>;
    static constexpr int kMaxTaps = 64;

    // Writes the quad into `target`, whose size is the quad's in output pixels (kept when it
    // already is); the sprite fills the quad.
    void render(const QImage& sampler0, const Uniforms& uniforms, QImage& target) const;

private:
    mutable std::vector<double> relative_;
    mutable std::vector<float> weights_;
};

}  // namespace quorvane
