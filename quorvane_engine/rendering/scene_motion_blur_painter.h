#pragma once

#include <QImage>
#include <QPainter>
#include <QSizeF>

#include "quorvane_engine/rendering/scene_motion_blur_shader.h"
#include "quorvane_engine/rendering/scene_motion_blur_signal.h"
#include "quorvane_engine/utils/enum_names.h"

namespace quorvane {

// How the preview blurs the scene; the editor passes `shader`.
enum class SceneBlurMode { shader, accumulation };
inline constexpr EnumNames sceneBlurModeNames{std::array{
    std::pair{SceneBlurMode::shader, std::string_view("shader")},
    std::pair{SceneBlurMode::accumulation, std::string_view("accumulation")},
}};

// How the preview blurs the cursor: `accumulation` (what the editor passes) stamps sub-frames;
// `shader` draws the overlay painter's trail.
enum class CursorBlurMode { shader, accumulation };
inline constexpr EnumNames cursorBlurModeNames{std::array{
    std::pair{CursorBlurMode::shader, std::string_view("shader")},
    std::pair{CursorBlurMode::accumulation, std::string_view("accumulation")},
}};

// The scene program's 22 uniforms, W and H being the canvas size times the render scale (a
// scale that is not positive counts as 1).
SceneMotionBlurProgram::Uniforms sceneMotionBlurUniforms(int sampleCount, const SceneMotionBlurSignal& signal,
                                                         QSizeF canvasSize, double renderScale);

// Fills (0, 0, canvas size) of `canvas` with `image` blurred by `program` along the signal's
// camera movement. The shader state is made once per program and reused.
// Whether paintSceneMotionBlur writes straight into the canvas's image (no raster of its own).
bool paintsSceneMotionBlurDirectly(const QPainter& canvas, double renderScale);

void paintSceneMotionBlur(QPainter& canvas, const QImage& image, const SceneMotionBlurProgramPtr& program,
                          int sampleCount, const SceneMotionBlurSignal& signal, QSizeF canvasSize, double renderScale);

// The preview's painter of the captured scene layer while the camera moves.
class SceneMotionBlurPainter {
public:
    SceneMotionBlurPainter(QImage image, SceneMotionBlurProgramPtr program, SceneMotionBlurSignal signal,
                           int sampleCount, double devicePixelRatio)
        : image_(std::move(image)),
          program_(std::move(program)),
          signal_(std::move(signal)),
          sampleCount_(sampleCount),
          devicePixelRatio_(devicePixelRatio) {}

    void paint(QPainter& canvas, QSizeF size) const;
    bool shouldRepaint(const SceneMotionBlurPainter& old) const;

    const QImage& image() const { return image_; }
    const SceneMotionBlurProgramPtr& program() const { return program_; }
    const SceneMotionBlurSignal& signal() const { return signal_; }
    int sampleCount() const { return sampleCount_; }
    double devicePixelRatio() const { return devicePixelRatio_; }

private:
    QImage image_;
    SceneMotionBlurProgramPtr program_;
    SceneMotionBlurSignal signal_;
    int sampleCount_;
    double devicePixelRatio_;
};

}  // namespace quorvane
