/*
 * Turns a project, its cursor recording and a source time into the layers of one composed frame,
 * and keeps the two costly pictures, wallpaper and device image, between frames. reconfigure()
 * derives what stays constant between edits: canvas, framing, card, loop end, camera sampler and
 * the simulated focal tracks. For a frame, build() first moves the scene pass to the requested
 * time, then derives the zoom matrix and the cursor painter from that pass, and the blur signal
 * from the sampler. The two pictures are fetched separately at a resolution the caller picks, and
 * are remade when the kept one no longer fits.
 */
#include "quorvane_engine/rendering/composed_layer_builder.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "quorvane_engine/rendering/cursor_sampling.h"
#include "quorvane_engine/rendering/wallpaper_painter.h"
#include "quorvane_engine/rendering/zoom_transformer.h"
#include "quorvane_engine/services/asset_bundle.h"
#include "quorvane_engine/timeline/edited_time.h"

namespace quorvane {

namespace {

// A double as its shortest round-trip text, whole numbers with ".0".
std::string shortestDouble(double v) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    std::string text(buffer, result.ptr);
    // The characters searched for mark text that needs no suffix: a point, an exponent, or the
    // letters of "inf" and "nan". So 2 becomes "2.0", while 0.5 and 1e+30 stay as they are.
    if (text.find_first_of(".eni") == std::string::npos) {
        text += ".0";
    }
    return text;
}

// The pixel size comes through here too, since a QSize converts to QSizeF: 1920 by 1080 gives
// "1920x1080".
QString sizeText(QSizeF s) { return QString::number(s.width()) + "x" + QString::number(s.height()); }

}  // namespace

// An empty key doubles as the test for "nothing to draw" in render() and image(). Index 3, blur 2,
// a 1920 by 1080 canvas and twice that in pixels give the category followed by
// "|3|2.0|1920x1080|3840x2160"; a solid colour adds one more part in hexadecimal. A setting that
// changes the picture has to be part of this text, or image() would go on returning the old one.
QString WallpaperImageCache::keyFor(const WindowFrame& frame, QSizeF canvasSize, QSize pixelSize) {
    if (!frame.wallpaperCategory() || pixelSize.isEmpty() || canvasSize.isEmpty()) {
        return {};
    }
    return QString::fromStdString(*frame.wallpaperCategory()) + "|" + QString::number(frame.wallpaperIndex()) + "|" +
           QString::fromStdString(shortestDouble(frame.backgroundBlur())) + "|" + sizeText(canvasSize) + "|" +
           sizeText(pixelSize) + (frame.solidColor() ? "|" + QString::number(*frame.solidColor(), 16) : QString());
}

QImage WallpaperImageCache::render(const WindowFrame& frame, QSizeF canvasSize, QSize pixelSize,
                                   const AssetBundle& assets) {
    // This guard also keeps the scale below from dividing by a canvas side of zero.
    if (keyFor(frame, canvasSize, pixelSize).isEmpty()) {
        return {};
    }
    // Stays null when the frame has no photo asset; the painter is then made without one.
    QImage photo;
    if (const auto asset = WallpaperPainter::photoAssetFor(frame)) {
        photo = WallpaperPainter::decodePhotoToCover(assets.load(*asset), pixelSize);
    }
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Cleared to transparent, whatever the painter leaves
    // uncovered has alpha 0 and is seen by the opacity scan.
    image.fill(0);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // pixels are read and the format is changed.
        QPainter p(&image);
        // The wallpaper is painted in canvas units: a canvas 1920 wide on an image 960 wide is
        // scaled by 0.5.
        p.scale(pixelSize.width() / canvasSize.width(), pixelSize.height() / canvasSize.height());
        WallpaperPainter::forFrame(frame, std::move(photo)).paint(p, canvasSize);
    }
    // An opaque wallpaper is kept without alpha: drawn 1:1 it is a plain copy, and whoever
    // draws it needs not clear the pixels beneath.
    bool opaque = true;
    // One pixel that is not fully opaque settles the answer: the break leaves the row and the loop
    // condition ends the scan. constScanLine() reads without detaching the image.
    for (int y = 0; y < image.height() && opaque; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(row[x]) != 255) {
                opaque = false;
                break;
            }
        }
    }
    // Relabels the pixels without converting them. That works because both formats have 32 bits
    // per pixel and, at alpha 255, premultiplied colours equal plain ones.
    if (opaque) image.reinterpretAsFormat(QImage::Format_RGB32);
    return image;
}

QImage WallpaperImageCache::image(const WindowFrame& frame, QSizeF canvasSize, QSize pixelSize,
                                  const AssetBundle& assets) {
    const QString key = keyFor(frame, canvasSize, pixelSize);
    if (key.isEmpty()) {
        clear();
        return {};
    }
    // The null check makes a picture that came out null be rendered again, even under the same
    // key.
    if (!image_.isNull() && key == key_) {
        return image_;
    }
    // Dropping the old picture first frees it before the new one is allocated, and if render()
    // throws, the cache is left empty instead of holding a picture for another key.
    clear();
    adopt(key, render(frame, canvasSize, pixelSize, assets));
    return image_;
}

void WallpaperImageCache::adopt(const QString& key, QImage image) {
    // Counts pictures rendered elsewhere as well, since both ways into the cache pass through
    // here; clear() does not reset it.
    ++made_;
    image_ = std::move(image);
    key_ = key;
}

void WallpaperImageCache::clear() {
    image_ = QImage();
    key_.clear();
}

ComposedLayerBuilder::ComposedLayerBuilder(Inputs inputs)
    : framing_(ZoomFraming::identity(QSizeF())), focalTracks_(std::make_shared<DeterministicFocalTrackCache>()) {
    // The focal track cache is created in the constructor alone, so it outlives later calls of
    // reconfigure(); the identity framing is replaced within this call.
    reconfigure(std::move(inputs));
}

// The order of steps matters: the framing needs the new canvas, and the sampler and the track
// inputs read the clips, framing and loop end from the members set before them. The scene pass
// builder is not replaced, it just receives the new tuning.
void ComposedLayerBuilder::reconfigure(Inputs inputs) {
    // A missing recording becomes an empty one, so the other methods can dereference recording_
    // without a check.
    recording_ = inputs.recording ? std::move(inputs.recording) : std::make_shared<const CursorRecording>();
    fps_ = inputs.fps;
    metadata_ = std::move(inputs.metadata);
    project_ = std::move(inputs.project);
    sourceSize_ = inputs.sourceSize;
    catalog_ = std::move(inputs.deviceFrameCatalog);
    tuning_ = inputs.tuning ? std::move(inputs.tuning) : MotionTuning::defaults();
    sliceHidesCursor_ = inputs.sliceHidesCursor;
    sliceDisablesSmoothMouse_ = inputs.sliceDisablesSmoothMouse;
    clips_ = project_.timeline().clips();
    zoomRegions_ = project_.timeline().activeZoomRegions();
    captions_ = project_.captions();

    const WindowFrame& frame = project_.windowFrame();
    // Gives nothing without a device frame, so that switching a frame on or off also counts as a
    // change of image.
    const auto imageOf = [](const ComposedCanvas& c) {
        return c.devicePlan ? std::optional(c.devicePlan->orientationAsset) : std::nullopt;
    };
    // Must be read before canvas_ is overwritten on the next line.
    const std::optional<DeviceFrameOrientationAsset> oldImage = imageOf(canvas_);
    canvas_ = resolveComposedCanvas(frame, project_.outputAspect(), sourceSize_, catalog_.get());
    // The decoded bezel depends on the image alone, not on where it is laid out.
    if (!(oldImage == imageOf(canvas_))) {
        bezel_ = QImage();
        bezelWidth_ = 0;
    }
    framing_ = ZoomFraming::device(canvas_.canvasSize, canvas_.videoRect, sourceSize_);
    // Cleared first because the branch below may not run, and a card of the former project would
    // otherwise remain.
    card_.reset();
    if (!canvas_.hasDeviceFrame() && frame.name() != "None") {
        card_.emplace(frame, sourceSize_, project_.outputAspect());
    }
    scenePassBuilder_.setTuning(tuning_);

    const CursorPostProcess& post = project_.cursorPostProcess();
    const auto& samples = recording_->positions();
    // Stays empty when looping is off or there are no samples.
    cursorLoopEnd_.reset();
    if (post.loopPosition() && !samples.empty()) {
        // The first source available wins: the end of the last clip, the player's duration, the
        // recording's duration, the time of the last sample.
        Duration end = !clips_.empty() ? clips_.last().trimEnd()
                       : inputs.playerDuration && *inputs.playerDuration >= Duration(1) ? *inputs.playerDuration
                       : metadata_.duration() ? *metadata_.duration()
                                              : Duration(samples.back().timestampMicros());
        // A video end of 10 s with a cursor delay of 0.2 s gives a loop end of 9.8 s; a delay
        // longer than the video gives 0, not a negative time.
        cursorLoopEnd_ = std::max(Duration(0), end - project_.cursorDelay());
    }

    const ScreenAnimationConfig& screen = project_.screenAnimationConfig();
    // A new sampler is made instead of changing the old one: cursor painters already handed out
    // share ownership of theirs and keep sampling the camera they were built with.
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
        // The frames' own key, so that the blur samples the camera the frames show.
        .cursorAnimationConfig = focalTrackCursorConfig(),
        .fps = fps_,
        .tuning = tuning_,
    });

    // Every track a frame may need is simulated in the background from now on, so that no
    // frame has to run a whole region's simulation first; tracks already made are kept.
    std::vector<FocalTrackInputs> tracks;
    for (const ZoomRegion& region : zoomRegions_) {
        // Regions that do not follow the cursor have no track; zoomMatrix() applies the same
        // condition before asking for one.
        if (region.followCursor()) tracks.push_back(focalTrackInputs(region));
    }
    focalTracks_->prefetch(tracks);
}

// A recording with samples still counts as having none when its metadata is not pure source.
bool ComposedLayerBuilder::hasCursorData() const {
    return metadata_.isPureSource() && !recording_->positions().empty();
}

// Assembled from the members for each pass, so an edit taken in by reconfigure() shows in the next
// frame without further steps.
ScenePassInputs ComposedLayerBuilder::scenePassInputs(bool smoothingOff) const {
    const ScreenAnimationConfig& screen = project_.screenAnimationConfig();
    return ScenePassInputs{
        .clips = clips_,
        .cursorAnimationConfig =
            smoothingOff ? CursorAnimationConfig(CursorAnimationStyle::none) : project_.cursorAnimationConfig(),
        .cursorDelay = project_.cursorDelay(),
        .cursorLoopEnd = cursorLoopEnd_,
        .cursorPostProcess = project_.cursorPostProcess(),
        .rampDurationScale = screen.rampDurationScale(),
        .recording = recording_,
        .framing = framing_,
        .hasCursorData = hasCursorData(),
        .screenRampCurve = screen.rampCurve(),
        .sourceSize = sourceSize_,
        .zoomRegions = zoomRegions_,
    };
}

ScenePass ComposedLayerBuilder::buildScenePass(Duration t, const FrameOptions& options) {
    // With slices the builder resolves each slice's smoothing itself.
    const bool smoothingOff = clips_.empty() && sliceDisablesSmoothMouse_;
    return scenePassBuilder_.build(scenePassInputs(smoothingOff), t,
                                   ScenePassBuilder::BuildOptions{.activeRegionOverride = options.regionOverride,
                                                                  .bypassVelocityFilter = options.bypassVelocityFilter,
                                                                  .forceSnap = options.forceSnap});
}

// The focal track cache is keyed by these inputs. The prefetch and the lookup in zoomMatrix() both
// build them here; if they differed in one field, a frame would ask for a track that was not
// simulated ahead.
FocalTrackInputs ComposedLayerBuilder::focalTrackInputs(const ZoomRegion& region) const {
    const ScreenAnimationConfig& screen = project_.screenAnimationConfig();
    return FocalTrackInputs{
        .clips = clips_,
        .cursorAnimationConfig = focalTrackCursorConfig(),
        .cursorDelay = project_.cursorDelay(),
        .cursorLoopEnd = cursorLoopEnd_,
        .cursorPostProcess = project_.cursorPostProcess(),
        .rampDurationScale = screen.rampDurationScale(),
        .recording = recording_,
        .fps = fps_,
        .framing = framing_,
        .region = region,
        .rampCurve = screen.rampCurve(),  // the track follows the preset, not the override
        .tuning = tuning_,
        .sourceSize = sourceSize_,
    };
}

CursorAnimationConfig ComposedLayerBuilder::focalTrackCursorConfig() const {
    // The same rule as in buildScenePass() and cursorPainter(): the player's flag counts only
    // while there are no clips. The three must agree, or camera and cursor would follow
    // differently smoothed paths.
    const bool smoothingOff = clips_.empty() && sliceDisablesSmoothMouse_;
    return smoothingOff ? CursorAnimationConfig(CursorAnimationStyle::none) : project_.cursorAnimationConfig();
}

std::optional<QMatrix4x4> ComposedLayerBuilder::zoomMatrix(const ScenePass& pass, Duration t,
                                                           const FrameOptions& options) {
    if (!pass.zoom) {
        return std::nullopt;
    }
    const ZoomRegion& region = pass.zoom->region;
    const ScreenAnimationConfig& screen = project_.screenAnimationConfig();
    std::shared_ptr<const DeterministicFocalTrack> track;
    // A region being placed has no track of its own: it follows the pass's focal point.
    if (region.followCursor() && options.regionOverride == nullptr) {
        track = focalTracks_->getAnswering(focalTrackInputs(region), t);
    }
    // The pass's value is the fallback, replaced below only when the track has one of its own. The
    // plain orientation has no such fallback and stays empty without a track.
    std::optional<QPointF> exitOrientation = pass.zoom->exitStartFocal;
    std::optional<QPointF> orientation;
    if (track) {
        if (auto p = track->exitOrientationFocalAt(t)) exitOrientation = p;
        orientation = track->orientationFocalAt(t);
    }
    // A level tween changes the drawn level only: the track stays keyed by the region itself.
    const double level = options.zoomLevelFor ? options.zoomLevelFor(region) : region.zoomLevel();
    // With a region level of 2.0 and a tween showing 1.5, the copy carries 1.5 into the transform,
    // while the track above was looked up with 2.0.
    const ZoomRegion shown = level != region.zoomLevel() ? region.copyWith({.zoomLevel = level}) : region;
    return ZoomTransformer().getTransform(
        t, sourceSize_, shown,
        ZoomTransformer::Options{.focalPoint = track ? track->focalAt(t) : pass.zoom->focalPoint,
                                 .exitOrientationFocalPoint = exitOrientation,
                                 .orientationFocalPoint = orientation,
                                 .framing = framing_,
                                 .rampCurve = ZoomTransformer::rampCurveFor(region, screen.rampCurve()),
                                 .rampDurationScale = screen.rampDurationScale()});
}

bool ComposedLayerBuilder::sceneBlurEnabled() const {
    // The overall amount gates both kinds of blur, so at zero neither counts; above zero, one of
    // the two is enough.
    return project_.motionBlur() > 0 && !zoomRegions_.empty() &&
           (project_.screenMovementBlur() > 0 || project_.screenZoomBlur() > 0);
}

SceneMotionBlurSignal ComposedLayerBuilder::sceneMotionSignal(Duration t) const {
    const SceneBlurAmounts amounts{project_.motionBlur(), project_.screenMovementBlur(), project_.screenZoomBlur()};
    // The lambda captures a shared pointer of its own rather than this object. Sampling leaves the
    // scene pass state alone, so the signal can be asked for at times out of frame order.
    const auto sampler = sampler_;
    return sceneMotionBlurSignalForFrame(amounts, !zoomRegions_.empty(), *tuning_, clips_, t,
                                         [sampler](Duration at) { return sampler->sampleAt(at); });
}

std::vector<QMatrix4x4> ComposedLayerBuilder::accumulationDeltas(Duration t, int frames) const {
    if (frames <= 1) return {};
    // One exposure serves movement and zoom alike, so the stronger of the two sets it.
    const double strength = std::max(project_.screenMovementBlur(), project_.screenZoomBlur());
    const double us = sceneBlurExposureScale(strength, project_.motionBlur()) * tuning_->sceneBlurExposureMs() * 1000.0;
    if (!std::isfinite(us) || us > 3.6e9) return {};  // no number, or an exposure of over an hour
    const Duration total = roundMicros(us);
    if (total <= Duration(0)) return {};
    // The last copy lies a full exposure back, hence frames - 1 intervals: 20000 µs over 5 frames
    // gives steps of 5000 µs. The division drops the remainder, and an exposure shorter than
    // frames - 1 µs gives a step of zero.
    const Duration step(total.count() / (frames - 1));
    const QPointF c(canvas_.canvasSize.width() / 2, canvas_.canvasSize.height() / 2);
    // The sampler's camera at t itself, so the first copy lands exactly on the scene.
    bool invertible = true;
    QMatrix4x4 inverse = sampler_->sampleAt(t).transform.inverted(&invertible);
    // Without an inverse the identity takes its place, and the deltas then hold the whole camera
    // transform instead of the move since t.
    if (!invertible) inverse = QMatrix4x4();
    QMatrix4x4 toCentre, fromCentre;
    toCentre.translate(float(c.x()), float(c.y()));
    fromCentre.translate(float(-c.x()), float(-c.y()));
    std::vector<QMatrix4x4> deltas;
    for (int i = 0; i < frames; ++i) {
        const Duration back = step * i;
        // The steps count output time. Without clips that equals source time; with clips the walk
        // back has to go through the edit.
        const Duration s = clips_.empty() ? t - back : sourceTimeBeforeWallDuration(clips_, t, back);
        // Stops at the start of the recording, so fewer matrices than asked for may come back:
        // without clips, t = 8000 µs and steps of 5000 µs give copies at 8000 and 3000 and no
        // third.
        if (s < Duration(0)) break;
        // Read from right to left: move the canvas centre to the origin, undo the camera at t,
        // apply the camera at s, move the centre back. For the first copy the two cameras cancel
        // out.
        deltas.push_back(toCentre * sampler_->sampleAt(s).transform * inverse * fromCentre);
    }
    return deltas;
}

std::optional<AccumulationCursorPainter> ComposedLayerBuilder::cursorPainter(
    const ScenePass& pass, Duration t, const std::optional<ClipSlice>& slice,
    std::optional<std::pair<Duration, Duration>> run, double pixelRatio) {
    // With clips the slice decides on hiding; the player's flag is consulted only when there are
    // none.
    if (!pass.cursor || project_.hideCursorOverlay() || (slice && slice->hideCursor()) ||
        (clips_.empty() && sliceHidesCursor_)) {
        return std::nullopt;
    }
    const CursorPostProcess& post = project_.cursorPostProcess();
    const double reveal =
        cursorRevealAt(*recording_, t, post, project_.cursorDelay(), cursorLoopEnd_,
                       run ? std::optional(run->first) : std::nullopt,
                       run ? std::optional(run->second) : std::nullopt);
    // Written as a negation so that a reveal that is not a number also yields no cursor.
    if (!(reveal > 0)) {
        return std::nullopt;
    }
    // The sub-frame samples ask for the same time many times in a row: keep the last one.
    struct LastSample {
        std::shared_ptr<const SceneCameraSampler> sampler;
        std::optional<SceneCameraSample> sample;
        // The reference returned points into the cache and is overwritten by the next call with a
        // different time.
        const SceneCameraSample& at(std::int64_t us) {
            if (!sample || sample->t.count() != us) sample = sampler->sampleAt(Duration(us));
            return *sample;
        }
    };
    // Shared by the focal and zoom functions below, so asking both for one time samples the camera
    // once. It is changed on lookup without a lock, so the two must not run on different threads
    // at the same time.
    auto cache = std::make_shared<LastSample>(LastSample{sampler_, std::nullopt});
    const SceneCameraSample& now = cache->at(t.count());
    // Copied out by value, because the sample behind now is replaced as soon as another time is
    // asked for.
    const QPointF sceneFocal = now.focalPoint;
    const double sceneZoom = now.zoom;
    // A plain pointer to a member: the painter returned must not be used after this object is
    // destroyed, and its positions come from the pass builder as it stands when asked.
    const ScenePassBuilder* builder = &scenePassBuilder_;
    // The amounts multiply, so either at zero means no exposure; 0.5 and 0.5 give 0.25, or 37.5 ms
    // below.
    const double blurAmount = project_.motionBlur() * project_.cursorMovementBlur();
    const bool smoothingOff = clips_.empty() && sliceDisablesSmoothMouse_;
    const CursorAnimationConfig config =
        smoothingOff ? CursorAnimationConfig(CursorAnimationStyle::none)
                     : cursorAnimationConfigAt(project_.cursorAnimationConfig(), clips_, t);
    // The video rectangle takes its corner from the canvas but its size from the source, which
    // fits the layout without a device frame, the one case in which build() asks for this painter.
    return AccumulationCursorPainter(AccumulationCursorPainter::Inputs{
        .recording = recording_,
        .t = t,
        .videoSize = sourceSize_,
        .videoRect = QRectF(canvas_.videoRect.topLeft(), sourceSize_),
        .position = pass.cursor->position,
        .cursorState = pass.cursor->state,
        .positionAt = std::make_shared<const AccumulationCursorPainter::PositionAtFn>(
            [builder](std::int64_t us) { return builder->cursorPositionAt(Duration(us)); }),
        .pathSmoothingSigma = config.pathSmoothingSigma(),
        .cursorDelay = project_.cursorDelay(),
        .cursorLoopEnd = cursorLoopEnd_,
        .clips = clips_,
        .clipSlice = slice,
        .exposureMs = blurAmount * 150.0,
        .sampleCount = 32,
        .cursorSize = project_.cursorSize(),
        .cursorStyle = project_.cursorStyle(),
        .pixelRatio = pixelRatio,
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

ComposedLayerBuilder::Frame ComposedLayerBuilder::build(Duration t, QImage video, const FrameOptions& options) {
    Frame out;
    // Comes first because it moves the motion state to t; the zoom matrix and the cursor painter
    // below both read its result.
    out.pass = buildScenePass(t, options);
    if (out.pass.zoom) out.activeRegion = out.pass.zoom->region;
    std::optional<ClipSlice> slice;
    std::optional<std::pair<Duration, Duration>> run;
    // Without clips both stay empty, and the player's slice flags take over.
    if (!clips_.empty()) {
        slice = clipSliceContaining(clips_, t);
        run = contiguousClipRunBounds(clips_, t);
    }
    const std::optional<QMatrix4x4> zoom = zoomMatrix(out.pass, t, options);
    out.signal = sceneMotionSignal(t);
    out.sceneBlurWanted = out.signal.hasMotion() && project_.motionBlur() > 0;

    const WindowFrame& windowFrame = project_.windowFrame();
    ComposedFramePainter::Layers& layers = out.layers;
    layers.video = std::move(video);
    layers.videoRect = canvas_.videoRect;
    layers.videoCornerRadius = canvas_.hasDeviceFrame() ? canvas_.videoCornerRadius : windowFrame.cornerRadius();
    layers.zoom = zoom;
    if (canvas_.hasDeviceFrame()) {
        // No card and no cursor: a cursor placed by the video's own size would sit off the
        // screen the video is fitted into.
        layers.bezelRect = canvas_.bezelRect;
    } else {
        layers.card = card_;
        layers.cardOffset = canvas_.evenDelta;
        layers.cursor = cursorPainter(out.pass, t, slice, run, options.cursorPixelRatio);
    }
    if (out.sceneBlurWanted) {
        // The program is left null for the caller to fill in; the signal is also returned in the
        // frame when no blur is wanted.
        layers.sceneBlur = ComposedFramePainter::SceneBlur{nullptr, out.signal, int(tuning_->sceneBlurSampleCount())};
    }
    layers.captions = captions_;
    layers.captionStyle = project_.captionStyle();
    layers.t = t;
    return out;
}

QImage ComposedLayerBuilder::wallpaper(QSize pixelSize, const AssetBundle& assets) {
    // The cache holds a single picture, so a caller alternating between two pixel sizes renders it
    // anew each time.
    return wallpaper_.image(project_.windowFrame(), canvas_.canvasSize, pixelSize, assets);
}

int ComposedLayerBuilder::bezelDecodeWidth(double pixelScale) const {
    // Starting at 1.0 keeps a region with a smaller level from reducing the width. A bezel 400
    // wide at scale 2 with a deepest level of 2.5 is decoded 2000 wide.
    double deepest = 1.0;
    for (const ZoomRegion& region : zoomRegions_) deepest = std::max(deepest, region.zoomLevel());
    return int(std::ceil(canvas_.bezelRect.width() * pixelScale * deepest));
}

QImage ComposedLayerBuilder::bezel(double pixelScale, const AssetBundle& assets) {
    if (!canvas_.hasDeviceFrame()) {
        return {};
    }
    const int width = bezelDecodeWidth(pixelScale);
    // A kept image that is wider than needed is reused; only a request for more width decodes
    // again.
    if (!bezel_.isNull() && width <= bezelWidth_) {
        return bezel_;
    }
    // Declared before the reader, which reads from it until the image is decoded.
    QBuffer buffer;
    buffer.setData(assets.load(canvas_.devicePlan->orientationAsset.asset));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize full = reader.size();
    // The reader scales down, not up. For an image of 1000 by 2001 at width 500 the height is
    // 1000.5, rounded to 1001; the lower limit of 1 keeps a very flat image from losing its
    // height.
    if (full.isValid() && width > 0 && width < full.width()) {
        reader.setScaledSize(
            QSize(width, std::max(1, int(roundHalfAwayFromZero(double(full.height()) * width / full.width())))));
    }
    QImage image = reader.read();
    // Throws before the members are touched, so a previously kept image and its width stay valid.
    if (image.isNull()) {
        throw std::runtime_error("Cannot decode the device image " + canvas_.devicePlan->orientationAsset.asset + ": " +
                                 reader.errorString().toStdString());
    }
    // For a source 1200 wide, a request for 1500 records the largest int, and no later request
    // decodes again; a request for 800 records 800, and one for 900 decodes anew.
    bezel_ = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Decoded whole, it serves every later width.
    bezelWidth_ = full.isValid() && width >= full.width() ? std::numeric_limits<int>::max() : width;
    ++bezelMade_;
    return bezel_;
}

// Frees the pictures but not the configuration or the counters; the next call of wallpaper() or
// bezel() makes them again.
void ComposedLayerBuilder::disposeImages() {
    wallpaper_.clear();
    bezel_ = QImage();
    bezelWidth_ = 0;
}

}  // namespace quorvane
