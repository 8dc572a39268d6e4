#include "quorvane_engine/export/frame_compositor.h"

#include <QBuffer>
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

namespace quorvane {

namespace {

std::optional<std::int64_t> toMicros(const std::optional<Duration>& d) {
    return d ? std::optional<std::int64_t>(d->count()) : std::nullopt;
}

// A double as its shortest round-trip text, whole numbers with ".0".
std::string shortestDouble(double v) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".eni") == std::string::npos) {
        text += ".0";
    }
    return text;
}

QString sizeText(QSize s) { return QString::number(s.width()) + "x" + QString::number(s.height()); }

}  // namespace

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

FrameCompositor::FrameCompositor(CursorRecording recording, int fps, RecordingMetadata metadata,
                                 EditorProjectState project, QSize sourceSize, Options options)
    : recording_(std::make_shared<const CursorRecording>(std::move(recording))),
      fps_(fps),
      metadata_(std::move(metadata)),
      project_(std::move(project)),
      sourceSize_(sourceSize),
      options_(std::move(options)),
      tuning_(options_.motionTuning ? options_.motionTuning : MotionTuning::defaults()),
      assets_(options_.assets ? options_.assets : &AssetBundle::standard()),
      clips_(project_.timeline().clips()),
      zoomRegions_(project_.timeline().activeZoomRegions()),
      captions_(project_.captions()),
      framing_(ZoomFraming::identity(sourceSize_)),
      focalTracks_(std::make_shared<DeterministicFocalTrackCache>()) {
    if (fps_ < 1) {
        throw std::invalid_argument("FrameCompositor: fps must be at least 1, got " + std::to_string(fps_));
    }
    const WindowFrame& frame = project_.windowFrame();
    canvas_ = resolveComposedCanvas(frame, project_.outputAspect(), sourceSize_, options_.deviceFrameCatalog.get());
    totalSize_ = canvas_.canvasSize.toSize();
    renderSize_ = computeRenderSize(totalSize_, options_.outputSize);
    renderSx_ = totalSize_.width() > 0 ? double(renderSize_.width()) / totalSize_.width() : 1.0;
    renderSy_ = totalSize_.height() > 0 ? double(renderSize_.height()) / totalSize_.height() : 1.0;
    framing_ = ZoomFraming::device(canvas_.canvasSize, canvas_.videoRect, sourceSize_);
    if (!canvas_.hasDeviceFrame() && frame.name() != "None") {
        card_.emplace(frame, sourceSize_, project_.outputAspect());
    }
    scenePassBuilder_.setTuning(tuning_);

    const CursorPostProcess& post = project_.cursorPostProcess();
    const auto& samples = recording_->positions();
    if (post.loopPosition() && !samples.empty()) {
        Duration end = !clips_.empty()                ? clips_.last().trimEnd()
                       : metadata_.duration()         ? *metadata_.duration()
                                                      : Duration(samples.back().timestampMicros());
        cursorLoopEnd_ = std::max(Duration(0), end - project_.cursorDelay());
    }

    const ScreenAnimationConfig& screen = project_.screenAnimationConfig();
    sampler_ = std::make_shared<const SceneCameraSampler>(SceneCameraSampler::Inputs{
        .zoomRegions = zoomRegions_,
        .sourceSize = sourceSize_,
        .framing = framing_,
        .screenAnimation = screen,
        .recording = recording_,
        .cursorPostProcess = post,
        .cursorDelay = project_.cursorDelay(),
        .cursorLoopEnd = cursorLoopEnd_,
        .focalTracks = focalTracks_,
        .clips = clips_,
        .cursorAnimationConfig = project_.cursorAnimationConfig(),
        .fps = fps_,
        .tuning = tuning_,
    });
}

FrameCompositor::~FrameCompositor() = default;

QSize FrameCompositor::computeRenderSize(QSize canvas, std::optional<QSize> output) {
    if (!output || output->width() >= canvas.width() || output->height() >= canvas.height()) {
        return canvas;
    }
    const double s = std::min(double(output->width()) / canvas.width(), double(output->height()) / canvas.height());
    const auto side = [s](int canvasSide, int outputSide) {
        auto v = int(2 * roundHalfAwayFromZero(canvasSide * s / 2));
        if (v > outputSide) v -= 2;
        return std::max(2, v);
    };
    return {side(canvas.width(), output->width()), side(canvas.height(), output->height())};
}

QImage FrameCompositor::wrapFrame(const QByteArray& bgra, QSize size) {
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

ScenePassInputs FrameCompositor::scenePassInputs() const {
    const ScreenAnimationConfig& screen = project_.screenAnimationConfig();
    return ScenePassInputs{
        .clips = clips_,
        .cursorAnimationConfig = project_.cursorAnimationConfig(),
        .cursorDelay = project_.cursorDelay(),
        .cursorLoopEnd = cursorLoopEnd_,
        .cursorPostProcess = project_.cursorPostProcess(),
        .rampDurationScale = screen.rampDurationScale(),
        .recording = recording_,
        .framing = framing_,
        .hasCursorData = metadata_.isPureSource() && !recording_->positions().empty(),
        .screenRampCurve = screen.rampCurve(),
        .sourceSize = sourceSize_,
        .zoomRegions = zoomRegions_,
    };
}

ScenePass FrameCompositor::buildScenePass(Duration t) { return scenePassBuilder_.build(scenePassInputs(), t); }

std::optional<QMatrix4x4> FrameCompositor::zoomMatrix(const ScenePass& pass, Duration t) {
    if (!pass.zoom) {
        return std::nullopt;
    }
    const ZoomRegion& region = pass.zoom->region;
    const ScreenAnimationConfig& screen = project_.screenAnimationConfig();
    std::shared_ptr<const DeterministicFocalTrack> track;
    if (region.followCursor()) {
        const CursorPostProcess& post = project_.cursorPostProcess();
        track = focalTracks_->getOrBuild(FocalTrackInputs{
            .clips = clips_,
            .cursorAnimationConfig = project_.cursorAnimationConfig(),
            .cursorDelay = project_.cursorDelay(),
            .cursorLoopEnd = cursorLoopEnd_,
            .cursorPostProcess = post,
            .rampDurationScale = screen.rampDurationScale(),
            .recording = recording_,
            .fps = fps_,
            .framing = framing_,
            .region = region,
            .rampCurve = screen.rampCurve(),  // the track follows the preset, not the override
            .tuning = tuning_,
            .sourceSize = sourceSize_,
        });
    }
    std::optional<QPointF> exitOrientation = pass.zoom->exitStartFocal;
    std::optional<QPointF> orientation;
    if (track) {
        if (auto p = track->exitOrientationFocalAt(t)) exitOrientation = p;
        orientation = track->orientationFocalAt(t);
    }
    return ZoomTransformer().getTransform(
        t, sourceSize_, region,
        ZoomTransformer::Options{.focalPoint = track ? track->focalAt(t) : pass.zoom->focalPoint,
                                 .exitOrientationFocalPoint = exitOrientation,
                                 .orientationFocalPoint = orientation,
                                 .framing = framing_,
                                 .rampCurve = ZoomTransformer::rampCurveFor(region, screen.rampCurve()),
                                 .rampDurationScale = screen.rampDurationScale()});
}

SceneMotionBlurSignal FrameCompositor::sceneMotionSignal(Duration t) const {
    const SceneBlurAmounts amounts{project_.motionBlur(), project_.screenMovementBlur(), project_.screenZoomBlur()};
    const auto sampler = sampler_;
    return sceneMotionBlurSignalForFrame(amounts, !zoomRegions_.empty(), *tuning_, clips_, t,
                                         [sampler](Duration at) { return sampler->sampleAt(at); });
}

std::optional<AccumulationCursorPainter> FrameCompositor::cursorPainter(
    const ScenePass& pass, Duration t, const std::optional<ClipSlice>& slice,
    std::optional<std::pair<Duration, Duration>> run) {
    if (!pass.cursor || project_.hideCursorOverlay() || (slice && slice->hideCursor())) {
        return std::nullopt;
    }
    const CursorPostProcess& post = project_.cursorPostProcess();
    const double reveal =
        cursorRevealAt(*recording_, t.count(), post, project_.cursorDelay(), toMicros(cursorLoopEnd_),
                       run ? std::optional<std::int64_t>(run->first.count()) : std::nullopt,
                       run ? std::optional<std::int64_t>(run->second.count()) : std::nullopt);
    if (!(reveal > 0)) {
        return std::nullopt;
    }
    // The sub-frame samples ask for the same time many times in a row: keep the last one.
    struct LastSample {
        std::shared_ptr<const SceneCameraSampler> sampler;
        std::optional<SceneCameraSample> sample;
        const SceneCameraSample& at(std::int64_t us) {
            if (!sample || sample->t.count() != us) sample = sampler->sampleAt(Duration(us));
            return *sample;
        }
    };
    auto cache = std::make_shared<LastSample>(LastSample{sampler_, std::nullopt});
    const SceneCameraSample& now = cache->at(t.count());
    const QPointF sceneFocal = now.focalPoint;
    const double sceneZoom = now.zoom;
    const ScenePassBuilder* builder = &scenePassBuilder_;
    const double blurAmount = project_.motionBlur() * project_.cursorMovementBlur();
    return AccumulationCursorPainter(AccumulationCursorPainter::Inputs{
        .recording = recording_,
        .t = t,
        .videoSize = sourceSize_,
        .videoRect = QRectF(canvas_.videoRect.topLeft(), sourceSize_),
        .position = pass.cursor->position,
        .cursorState = pass.cursor->state,
        .positionAt = std::make_shared<const AccumulationCursorPainter::PositionAtFn>(
            [builder](std::int64_t us) { return builder->cursorPositionAt(Duration(us)); }),
        .pathSmoothingSigma = cursorAnimationConfigAt(project_.cursorAnimationConfig(), clips_, t).pathSmoothingSigma(),
        .cursorDelay = project_.cursorDelay(),
        .cursorLoopEnd = toMicros(cursorLoopEnd_),
        .clips = clips_,
        .clipSlice = slice,
        .exposureMs = blurAmount * 150.0,
        .sampleCount = 32,
        .cursorSize = project_.cursorSize(),
        .cursorStyle = project_.cursorStyle(),
        .pixelRatio = 2.0,
        .sceneFocal = sceneFocal,
        .sceneZoom = sceneZoom,
        .sceneFocalAt = std::make_shared<const AccumulationCursorPainter::FocalAtFn>(
            [cache](std::int64_t us) { return cache->at(us).focalPoint; }),
        .sceneZoomAt = std::make_shared<const AccumulationCursorPainter::ZoomAtFn>(
            [cache](std::int64_t us) { return cache->at(us).zoom; }),
        .cursorPostProcess = post,
        .cursorClickEffect = project_.cursorClickEffect(),
        .clickSpring = project_.clickSpring(),
        .cursorShadow = project_.cursorShadow(),
        .reveal = reveal,
    });
}

QCoro::Task<std::optional<ComposedFramePainter::Camera>> FrameCompositor::cameraLayer(Duration t) {
    const CameraSettings settings = project_.cameraSettings();
    if (!settings.enabled() || options_.cameraFrameSource == nullptr || options_.cameraSrcWidth <= 0 ||
        options_.cameraSrcHeight <= 0) {
        co_return std::nullopt;
    }
    const auto state = CameraRenderResolver::renderAt(t, project_.cameraRegions());
    if (!state) {
        co_return std::nullopt;
    }
    const std::optional<QByteArray> bytes = co_await options_.cameraFrameSource->frameAt(t);
    const QSize size(options_.cameraSrcWidth, options_.cameraSrcHeight);
    if (!bytes || bytes->size() < qsizetype(size.width()) * size.height() * 4) {
        co_return std::nullopt;
    }
    // Own the pixels: the source keeps only its last frame.
    QImage image = wrapFrame(*bytes, size).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const Rect rect = cameraPixelBox(canvas_.canvasSize, state->placement.centerX, state->placement.centerY,
                                     pixelAspect(settings.shape(), options_.cameraOriginalAspect),
                                     state->placement.size);
    co_return ComposedFramePainter::Camera{std::move(image), rect, settings, state->appear};
}

QImage FrameCompositor::ensureWallpaper() {
    const WindowFrame& frame = project_.windowFrame();
    if (!frame.wallpaperCategory()) {
        wallpaper_ = QImage();
        wallpaperKey_.clear();
        return {};
    }
    const QString key = QString::fromStdString(*frame.wallpaperCategory()) + "|" +
                        QString::number(frame.wallpaperIndex()) + "|" +
                        QString::fromStdString(shortestDouble(frame.backgroundBlur())) + "|" + sizeText(totalSize_) +
                        "|" + sizeText(renderSize_);
    if (!wallpaper_.isNull() && key == wallpaperKey_) {
        return wallpaper_;
    }
    wallpaper_ = QImage();
    wallpaperKey_.clear();
    QImage photo;
    if (const auto asset = WallpaperPainter::photoAssetFor(frame)) {
        photo = WallpaperPainter::decodePhotoToCover(assets_->load(*asset), renderSize_);
    }
    QImage image(renderSize_, QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    {
        QPainter p(&image);
        p.scale(renderSx_, renderSy_);
        WallpaperPainter::forFrame(frame, std::move(photo)).paint(p, canvas_.canvasSize);
    }
    wallpaper_ = std::move(image);
    wallpaperKey_ = key;
    return wallpaper_;
}

int FrameCompositor::bezelDecodeWidth() const {
    double deepest = 1.0;
    for (const ZoomRegion& region : zoomRegions_) deepest = std::max(deepest, region.zoomLevel());
    return int(std::ceil(canvas_.bezelRect.width() * renderSx_ * deepest));
}

QImage FrameCompositor::ensureBezel() {
    if (!canvas_.hasDeviceFrame()) {
        return {};
    }
    if (!bezel_.isNull()) {
        return bezel_;
    }
    QBuffer buffer;
    buffer.setData(assets_->load(canvas_.deviceAsset->asset));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize full = reader.size();
    const int width = bezelDecodeWidth();
    if (full.isValid() && width > 0 && width < full.width()) {
        reader.setScaledSize(
            QSize(width, std::max(1, int(roundHalfAwayFromZero(double(full.height()) * width / full.width())))));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        throw std::runtime_error("FrameCompositor: cannot decode the device image " + canvas_.deviceAsset->asset + ": " +
                                 reader.errorString().toStdString());
    }
    bezel_ = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return bezel_;
}

QCoro::Task<QImage> FrameCompositor::compose(Duration t, QByteArray bgra) {
    ComposedFrame frame = co_await composeFrame(t, std::move(bgra));
    co_return std::move(frame.image);
}

QCoro::Task<ComposedFrame> FrameCompositor::composeFrame(Duration t, QByteArray bgra) {
    const QImage source = wrapFrame(bgra, options_.decodedVideoSize.value_or(sourceSize_.toSize()));
    const ScenePass pass = buildScenePass(t);
    std::optional<ClipSlice> slice;
    std::optional<std::pair<Duration, Duration>> run;
    if (!clips_.empty()) {
        slice = clipSliceContaining(clips_, t);
        run = contiguousClipRunBounds(clips_, t);
    }
    const std::optional<QMatrix4x4> zoom = zoomMatrix(pass, t);
    const SceneMotionBlurSignal signal = sceneMotionSignal(t);
    const bool blurred = signal.hasMotion() && project_.motionBlur() > 0;
    SceneMotionBlurProgramPtr program;
    if (blurred) {
        program = co_await SceneMotionBlurShader::ensureLoaded();
    }
    std::optional<ComposedFramePainter::Camera> camera = co_await cameraLayer(t);

    const WindowFrame& windowFrame = project_.windowFrame();
    ComposedFramePainter::Layers layers;
    layers.wallpaper = ensureWallpaper();
    layers.video = source;
    layers.videoRect = canvas_.videoRect;
    layers.videoCornerRadius = canvas_.hasDeviceFrame() ? canvas_.videoCornerRadius : windowFrame.cornerRadius();
    layers.zoom = zoom;
    if (canvas_.hasDeviceFrame()) {
        // No card and, as in the preview's device view, no cursor.
        layers.bezel = ensureBezel();
        layers.bezelRect = canvas_.bezelRect;
    } else {
        layers.card = card_;
        layers.cardOffset = canvas_.evenDelta;
        layers.cursor = cursorPainter(pass, t, slice, run);
    }
    if (blurred) {
        layers.sceneBlur = ComposedFramePainter::SceneBlur{program, signal, int(tuning_->sceneBlurSampleCount())};
    }
    layers.camera = std::move(camera);
    layers.captions = captions_;
    layers.captionStyle = project_.captionStyle();
    layers.t = t;

    report_ = FrameReport{.card = layers.card.has_value(),
                          .cursor = layers.cursor.has_value(),
                          .sceneBlurred = blurred,
                          .camera = layers.camera.has_value(),
                          .bezel = !layers.bezel.isNull(),
                          .zoom = zoom,
                          .cursorExposureMs = layers.cursor ? layers.cursor->inputs().exposureMs : 0.0};

    const ComposedFramePainter painter(std::move(layers));
    // The image paints straight into the bytes handed to the encoder.
    ComposedFrame out;
    const qsizetype byteCount = qsizetype(renderSize_.width()) * renderSize_.height() * 4;
    out.bytes = QByteArray(byteCount, Qt::Uninitialized);
    auto* data = reinterpret_cast<uchar*>(out.bytes.data());
    out.image = QImage(
        data, renderSize_.width(), renderSize_.height(), renderSize_.width() * 4, QImage::Format_ARGB32_Premultiplied,
        [](void* keep) { delete static_cast<QByteArray*>(keep); }, new QByteArray(out.bytes));
    if (out.image.isNull() || out.bytes.size() != byteCount) {
        throw std::logic_error("toByteData returned null at " + durationText(t));
    }
    out.image.fill(0);
    {
        QPainter p(&out.image);
        p.scale(renderSx_, renderSy_);
        painter.paint(p, canvas_.canvasSize);
    }
    co_return out;
}

QCoro::Task<void> FrameCompositor::advanceWithoutCompose(Duration t) {
    buildScenePass(t);
    if (options_.cameraFrameSource != nullptr) {
        co_await options_.cameraFrameSource->advanceTo(t);
    }
}

void FrameCompositor::dispose() {
    wallpaper_ = QImage();
    wallpaperKey_.clear();
    bezel_ = QImage();
}

}  // namespace quorvane
