/*
 * Turns a decoded video frame and its source time into a finished picture at render size.
 * composeFrame wraps the bytes without copying, has the layer builder work out the layers for that
 * time, then adds the parts it fetches itself, such as the blur program, the camera picture and
 * the key caps. Layers are laid out in canvas units and the painter is scaled to render pixels.
 * The builder's motion state, the scene buffers and the byte pool carry over between frames, which
 * is why calls must not overlap.
 */
#include "quorvane_engine/export/frame_compositor.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "quorvane_engine/export/camera_frame_source.h"
#include "quorvane_engine/models/camera_shape.h"
#include "quorvane_engine/rendering/camera_overlay_render.h"
#include "quorvane_engine/rendering/camera_overlay_snap.h"
#include "quorvane_engine/rendering/cursor_sampling.h"
#include "quorvane_engine/rendering/scene_motion_blur_shader.h"
#include "quorvane_engine/rendering/wallpaper_painter.h"
#include "quorvane_engine/rendering/zoom_transformer.h"
#include "quorvane_engine/services/asset_bundle.h"
#include "quorvane_engine/timeline/edited_time.h"
#include "quorvane_engine/utils/app_logger.h"

namespace quorvane {


// The sign is taken off first because division and remainder would otherwise make every part
// negative. 3,723,000,004 microseconds gives "1:02:03.000004"; hours are not wrapped at 24.
std::string durationText(Duration d) {
    const bool negative = d.count() < 0;
    const std::int64_t us = negative ? -d.count() : d.count();
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s%lld:%02lld:%02lld.%06lld", negative ? "-" : "",
                  static_cast<long long>(us / 3'600'000'000LL), static_cast<long long>(us / 60'000'000LL % 60),
                  static_cast<long long>(us / 1'000'000LL % 60), static_cast<long long>(us % 1'000'000LL));
    return buffer;
}

FrameCompositor::FrameCompositor(CursorRecording recording, int fps, RecordingMetadata metadata,
                                 EditorProjectState project, QSize sourceSize)
    : FrameCompositor(std::move(recording), fps, std::move(metadata), std::move(project), sourceSize, Options{}) {}

// assets_ is chosen from the member options_, not the moved-from parameter, so options_ must stay
// declared before assets_. The project is copied into the layer builder because this class goes on
// reading its own copy for the camera and the keystrokes.
FrameCompositor::FrameCompositor(CursorRecording recording, int fps, RecordingMetadata metadata,
                                 EditorProjectState project, QSize sourceSize, Options options)
    : project_(std::move(project)),
      sourceSize_(sourceSize),
      options_(std::move(options)),
      assets_(options_.assets ? options_.assets : &AssetBundle::standard()) {
    if (fps < 1) {
        throw std::invalid_argument("FrameCompositor: fps must be at least 1, got " + std::to_string(fps));
    }
    layers_ = std::make_unique<ComposedLayerBuilder>(ComposedLayerBuilder::Inputs{
        .recording = std::make_shared<const CursorRecording>(std::move(recording)),
        .fps = fps,
        .metadata = std::move(metadata),
        .project = project_,
        .sourceSize = sourceSize_,
        .deviceFrameCatalog = options_.deviceFrameCatalog,
        .tuning = options_.motionTuning,
    });
    totalSize_ = layers_->canvas().canvasSize.toSize();
    renderSize_ = computeRenderSize(totalSize_, options_.outputSize);
    // Each axis has its own factor, since rounding to even sides can scale width and height
    // slightly differently. An empty canvas side keeps 1.0 instead of dividing by zero.
    renderSx_ = totalSize_.width() > 0 ? double(renderSize_.width()) / totalSize_.width() : 1.0;
    renderSy_ = totalSize_.height() > 0 ? double(renderSize_.height()) / totalSize_.height() : 1.0;
    keystrokes_ = std::move(options_.keystrokes);
    // A moved-from optional still counts as holding a value, so it is emptied explicitly;
    // keystrokes_ is then the one place the presses live.
    options_.keystrokes.reset();
    // Nothing to read when the presses are given, the overlay is off or there is no sidecar.
    keystrokesRead_ = keystrokes_.has_value() || !project_.keystrokeOverlay().enabled() ||
                      options_.keystrokeSidecar.isEmpty();
}

FrameCompositor::~FrameCompositor() = default;

QSize FrameCompositor::computeRenderSize(QSize canvas, std::optional<QSize> output) {
    if (!output || output->width() >= canvas.width() || output->height() >= canvas.height()) {
        return canvas;
    }
    // The smaller ratio makes both sides fit: a 1920x1080 canvas into 1000x1000 uses 0.5208 and
    // gives 1000x562.
    const double s = std::min(double(output->width()) / canvas.width(), double(output->height()) / canvas.height());
    const auto side = [s](int canvasSide, int outputSide) {
        // Rounds to the nearest even number, then steps down if that passed an odd limit: a side
        // of 1998 halved to fit 999 rounds to 1000 and ends at 998. No side goes below 2.
        auto v = int(2 * roundHalfAwayFromZero(canvasSide * s / 2));
        if (v > outputSide) v -= 2;
        return std::max(2, v);
    };
    return {side(canvas.width(), output->width()), side(canvas.height(), output->height())};
}

// The image only borrows the bytes, so the array must outlive it and stay unchanged.
QImage FrameCompositor::wrapFrame(const QByteArray& bgra, QSize size) {
    // Widened before multiplying so that a large picture does not overflow int.
    const qsizetype needed = qsizetype(size.width()) * size.height() * 4;
    if (size.isEmpty() || bgra.size() < needed) {
        throw std::invalid_argument("FrameCompositor: a frame of " + std::to_string(size.width()) + "x" +
                                    std::to_string(size.height()) + " needs " + std::to_string(needed) +
                                    " bytes, got " + std::to_string(bgra.size()));
    }
    // ffmpeg's bgra is opaque: read as RGB32 the alpha byte is ignored, and no copy is made.
    return QImage(reinterpret_cast<const uchar*>(bgra.constData()), size.width(), size.height(), size.width() * 4,
                  QImage::Format_RGB32);
}

QCoro::Task<std::optional<ComposedFramePainter::Camera>> FrameCompositor::cameraLayer(Duration t) {
    const CameraSettings settings = project_.cameraSettings();
    if (!settings.enabled() || options_.cameraFrameSource == nullptr || options_.cameraSrcWidth <= 0 ||
        options_.cameraSrcHeight <= 0) {
        co_return std::nullopt;
    }
    // Asked before the camera source, so a time without a camera placement does not wait for a
    // frame.
    const auto state = CameraRenderResolver::renderAt(t, project_.cameraRegions());
    if (!state) {
        co_return std::nullopt;
    }
    const std::optional<QByteArray> bytes = co_await options_.cameraFrameSource->frameAt(t);
    const QSize size(options_.cameraSrcWidth, options_.cameraSrcHeight);
    // A missing or short camera frame leaves the camera out of this picture; wrapFrame would throw
    // on it and fail the whole frame.
    if (!bytes || bytes->size() < qsizetype(size.width()) * size.height() * 4) {
        co_return std::nullopt;
    }
    // Own the pixels: the source keeps only its last frame.
    QImage image = wrapFrame(*bytes, size).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The box is in canvas units; the painter's scale brings it to render pixels.
    const Rect rect = cameraPixelBox(layers_->canvas().canvasSize, state->placement.centerX, state->placement.centerY,
                                     pixelAspect(settings.shape(), options_.cameraOriginalAspect),
                                     state->placement.size);
    co_return ComposedFramePainter::Camera{std::move(image), rect, settings, state->appear};
}

QCoro::Task<void> FrameCompositor::readKeystrokes() {
    // Set before any wait or failure, so the sidecar is tried once and not again for each frame.
    keystrokesRead_ = true;
    const QString path = options_.keystrokeSidecar;
    // A recording made without keys has no sidecar: no overlay, and nothing to say.
    if (!QFileInfo(path).isFile()) co_return;
    try {
        keystrokes_ = co_await KeystrokeRecording::loadFromFile(path);
    } catch (const std::exception& error) {
        AppLogger::videoEncoder().warning(
            QStringLiteral("Keystroke overlay left out: the keystroke sidecar is unreadable"),
            QString::fromUtf8(error.what()));
    }
}

int FrameCompositor::bezelDecodeWidth() const { return layers_->bezelDecodeWidth(renderSx_); }

QCoro::Task<QImage> FrameCompositor::compose(Duration t, QByteArray bgra) {
    ComposedFrame frame = co_await composeFrame(t, std::move(bgra));
    co_return std::move(frame.image);
}

QCoro::Task<ComposedFrame> FrameCompositor::composeFrame(Duration t, QByteArray bgra) {
    // The source image points into bgra, which is taken by value and so lives through every wait
    // below.
    const QImage source = wrapFrame(bgra, options_.decodedVideoSize.value_or(sourceSize_.toSize()));
    if (!keystrokesRead_) co_await readKeystrokes();
    ComposedLayerBuilder::Frame frame = layers_->build(t, source);
    SceneMotionBlurProgramPtr program;
    if (frame.sceneBlurWanted) {
        program = co_await SceneMotionBlurShader::ensureLoaded();
    }
    std::optional<ComposedFramePainter::Camera> camera = co_await cameraLayer(t);

    ComposedFramePainter::Layers& layers = frame.layers;
    layers.wallpaper = layers_->wallpaper(renderSize_, *assets_);
    layers.bezel = layers_->bezel(renderSx_, *assets_);
    if (layers.sceneBlur) layers.sceneBlur->program = program;
    layers.camera = std::move(camera);
    layers.sceneBuffers = &sceneBuffers_;
    if (keystrokes_) {
        layers.keystrokes = KeystrokeOverlay::forFrame(t.count(), *keystrokes_, project_.keystrokeOverlay(),
                                                       layers_->canvas().canvasSize);
    }

    // Filled in before the layers are moved into the painter, after which they can no longer be
    // read.
    report_ = FrameReport{.card = layers.card.has_value(),
                          .cursor = layers.cursor.has_value(),
                          .sceneBlurred = frame.sceneBlurWanted,
                          .camera = layers.camera.has_value(),
                          .bezel = !layers.bezel.isNull(),
                          .keystrokes = layers.keystrokes && !layers.keystrokes->isEmpty(),
                          .zoom = layers.zoom,
                          .cursorExposureMs = layers.cursor ? layers.cursor->inputs().exposureMs : 0.0};

    // An opaque wallpaper made at the render size covers every pixel: nothing to clear first.
    const bool covered = !layers.wallpaper.isNull() && !layers.wallpaper.hasAlphaChannel() &&
                         layers.wallpaper.size() == renderSize_;
    const ComposedFramePainter painter(std::move(layers));
    // The image paints straight into the bytes handed to the encoder: bytes of an earlier frame
    // that the encoder has let go of, else new ones (a few are kept).
    ComposedFrame out;
    const qsizetype byteCount = qsizetype(renderSize_.width()) * renderSize_.height() * 4;
    QByteArray* chosen = nullptr;
    for (QByteArray& spare : bytePool_) {
        // Detached means the pool holds the only reference, so neither an image nor the encoder
        // can still see these bytes.
        if (spare.isDetached() && spare.size() == byteCount) {
            chosen = &spare;
            break;
        }
    }
    if (chosen == nullptr) {
        constexpr std::size_t kPooled = 4;
        // With every pooled buffer in use the oldest leaves the pool; its memory lives on until
        // its holders release it.
        if (bytePool_.size() >= kPooled) bytePool_.erase(bytePool_.begin());
        chosen = &bytePool_.emplace_back(byteCount, Qt::Uninitialized);
    }
    // The pointer is taken while the pool holds the only reference (no copy on write).
    auto* data = reinterpret_cast<uchar*>(chosen->data());
    // Shared only after the raw pointer was taken: painting through that pointer does not detach,
    // so the pixels also show up in out.bytes.
    out.bytes = *chosen;
    // The heap-allocated array is the image's own reference to the buffer, released by the
    // clean-up function. An image kept alone therefore still stops the pool from reusing its
    // pixels.
    out.image = QImage(
        data, renderSize_.width(), renderSize_.height(), renderSize_.width() * 4, QImage::Format_ARGB32_Premultiplied,
        [](void* keep) { delete static_cast<QByteArray*>(keep); }, new QByteArray(out.bytes));
    if (out.image.isNull() || out.bytes.size() != byteCount) {
        throw std::logic_error("toByteData returned null at " + durationText(t));
    }
    // A reused buffer holds an earlier frame and a new one is uninitialized, so either would show
    // through uncovered areas.
    if (!covered) out.image.fill(0);
    {
        // The image must not be copied before painting ends: a painter on a shared image detaches
        // it, and out.bytes would miss the drawing. The block ends the painter before the frame is
        // returned.
        QPainter p(&out.image);
        p.scale(renderSx_, renderSy_);
        painter.paint(p, layers_->canvas().canvasSize);
    }
    co_return out;
}

// Moves the motion state and the camera source past a dropped frame. The report is left alone, so
// lastFrame() still describes the last composed one.
QCoro::Task<void> FrameCompositor::advanceWithoutCompose(Duration t) {
    layers_->advance(t);
    if (options_.cameraFrameSource != nullptr) {
        co_await options_.cameraFrameSource->advanceTo(t);
    }
}

// Frames already handed out stay valid, as they hold their own references to the pooled bytes.
void FrameCompositor::dispose() {
    layers_->disposeImages();
    sceneBuffers_ = {};
    bytePool_.clear();
}

}  // namespace quorvane
