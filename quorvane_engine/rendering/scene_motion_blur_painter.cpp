#include "quorvane_engine/rendering/scene_motion_blur_painter.h"

#include <cmath>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvane {

namespace {

// The shader object of the last program drawn with: the program and its output buffer, kept
// between frames so a moving frame allocates nothing.
struct ShaderState {
    std::mutex mutex;  // a frame drawn beside another one (an export) uses an image of its own
    SceneMotionBlurProgramPtr program;
    QImage output;
};

ShaderState& shaderState() {
    static ShaderState state;
    return state;
}

double effectiveScale(double renderScale) { return renderScale > 0 && std::isfinite(renderScale) ? renderScale : 1.0; }

// Where the program's output would land pixel for pixel in the canvas's own image, when
// filling would only blend it over the canvas there: an image device, source over at full
// opacity, no clip, and a transform that is a whole-pixel translation.
std::optional<std::pair<QImage*, QPoint>> directTarget(const QPainter& canvas, double scale) {
    QPaintDevice* device = canvas.device();
    if (!device || device->devType() != QInternal::Image) return std::nullopt;
    auto* image = static_cast<QImage*>(device);
    if (image->format() != QImage::Format_ARGB32_Premultiplied || canvas.compositionMode() != QPainter::CompositionMode_SourceOver ||
        canvas.opacity() != 1.0 || canvas.hasClipping())
        return std::nullopt;
    // deviceTransform() is the whole map from the painter's coordinates to the image's pixels.
    const QTransform t = QTransform::fromScale(1 / scale, 1 / scale) * canvas.deviceTransform();
    if (t.type() > QTransform::TxTranslate || t.dx() != std::round(t.dx()) || t.dy() != std::round(t.dy()) ||
        std::abs(t.dx()) > 1e6 || std::abs(t.dy()) > 1e6)
        return std::nullopt;
    return std::pair{image, QPoint(int(t.dx()), int(t.dy()))};
}

}  // namespace

SceneMotionBlurProgram::Uniforms sceneMotionBlurUniforms(int sampleCount, const SceneMotionBlurSignal& signal,
                                                         QSizeF canvasSize, double renderScale) {
    const double scale = effectiveScale(renderScale);
    const double w = canvasSize.width() * scale, h = canvasSize.height() * scale;
    const auto p = signal.projective().value_or(SceneProjectiveTransform::identity()).values();
    return {float(w), float(h), float(w / 2), float(h / 2), float(signal.zoomDelta()), float(sampleCount),
            float(signal.translation().x() * scale), float(signal.translation().y() * scale),
            signal.projective() ? 1.0f : 0.0f,
            float(p[0]), float(p[1]), float(p[2]), float(p[3]), float(p[4]), float(p[5]), float(p[6]), float(p[7]), float(p[8]),
            float(signal.lookbackZoomDelta()), float(signal.lookbackTranslation().x() * scale),
            float(signal.lookbackTranslation().y() * scale), float(scale)};
}

bool paintsSceneMotionBlurDirectly(const QPainter& canvas, double renderScale) {
    return directTarget(canvas, effectiveScale(renderScale)).has_value();
}

void paintSceneMotionBlur(QPainter& canvas, const QImage& image, const SceneMotionBlurProgramPtr& program,
                          int sampleCount, const SceneMotionBlurSignal& signal, QSizeF canvasSize, double renderScale) {
    if (!program) return;
    const double scale = effectiveScale(renderScale);
    const auto uniforms = sceneMotionBlurUniforms(sampleCount, signal, canvasSize, scale);
    if (const auto target = directTarget(canvas, scale)) {
        program->renderOver(image, uniforms, *target->first, target->second);
        return;
    }
    ShaderState& shader = shaderState();
    std::unique_lock lock(shader.mutex, std::try_to_lock);
    QImage spare;
    QImage& output = lock.owns_lock() ? shader.output : spare;
    if (lock.owns_lock() && shader.program != program) shader.program = program, shader.output = QImage();
    program->render(image, uniforms, output);
    canvas.save();
    canvas.scale(1.0 / scale, 1.0 / scale);
    canvas.drawImage(QRectF(0, 0, uniforms[0], uniforms[1]), output);
    canvas.restore();
}

void SceneMotionBlurPainter::paint(QPainter& canvas, QSizeF size) const {
    paintSceneMotionBlur(canvas, image_, program_, sampleCount_, signal_, size, devicePixelRatio_);
}

bool SceneMotionBlurPainter::shouldRepaint(const SceneMotionBlurPainter& old) const {
    return image_.cacheKey() != old.image_.cacheKey() || program_ != old.program_ || !(signal_ == old.signal_) ||
           sampleCount_ != old.sampleCount_ || devicePixelRatio_ != old.devicePixelRatio_;
}

}  // namespace quorvane
