/*
 * Shows the composed preview of a recording in a widget: wallpaper, video card, cursor, zoom and
 * keystrokes, with the camera bubble and the captions as child widgets above. The setters store
 * state and ask for a repaint; paintEvent then fetches the video frame and the wallpaper and lets
 * paintComposed build and paint the layers, straight onto the widget while playing and into a kept
 * picture while paused. Shadows and the wallpaper are made by one worker job at a time, begun by
 * startPreparing and taken in by takeInLayers. What the kept picture's key does not hold has to go
 * through invalidate().
 */
#include "vantlo/ui/widgets/zoom/playback_canvas.h"

#include <QFutureWatcher>
#include <QPainter>
#include <QThreadPool>
#include <QVariantAnimation>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

#include "quorvane_engine/rendering/caption_renderer.h"
#include "quorvane_engine/rendering/composed_layer_builder.h"
#include "quorvane_engine/rendering/scene_motion_blur_shader.h"
#include "quorvane_engine/rendering/wallpaper_painter.h"
#include "quorvane_engine/services/asset_bundle.h"
#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/state/unawaited.h"

namespace vantlo {

using namespace quorvane;

namespace {

RecordingMetadata metadataOf(const PlaybackCanvasConfig& c) {
    if (c.metadata) return *c.metadata;
    // Without a sidecar there is no cursor data, and focal tracks run at 60 fps.
    return RecordingMetadata(false, Timestamp{}, int(c.videoSize.width()), int(c.videoSize.height()), 60,
                             std::nullopt, false);
}

// A frame rate of zero or less counts as missing too and falls back to 60.
ComposedLayerBuilder::Inputs builderInputs(const PlaybackCanvasConfig& c) {
    return ComposedLayerBuilder::Inputs{
        .recording = c.cursorRecording,
        .fps = c.metadata && c.metadata->fps() > 0 ? c.metadata->fps() : 60,
        .metadata = metadataOf(c),
        .project = c.project,
        .sourceSize = c.videoSize,
        .deviceFrameCatalog = c.deviceFrameCatalog,
        .tuning = c.motionTuning,
        .sliceHidesCursor = c.sliceHidesCursor,
        .sliceDisablesSmoothMouse = c.sliceDisablesSmoothMouse,
        .playerDuration = c.playerDuration,
    };
}

}  // namespace

void PlaybackCanvas::warnOnce(const QString& message) {
    // Just the last message is remembered: A, A, B, A is logged as A, B, A. A fault met at every
    // paint thus gives one line.
    if (message == lastWarning_) return;
    lastWarning_ = message;
    AppLogger::ui().warning(QStringLiteral("Preview layer skipped"), message);
}

// Three answers: inside a region its placement with the flag set; in a gap the last placement with
// the flag cleared and no index; nothing at all before a first placement was found. `last` belongs
// to the caller and carries the placement from call to call.
std::optional<CameraBubbleState> cameraBubbleAt(Duration t, const std::vector<CameraRegion>& regions,
                                                std::optional<CameraPlacement>& last) {
    const std::optional<CameraPlacement> found = CameraPlacementResolver::placementAt(t, regions);
    if (found) {
        last = found;
        std::optional<int> index;
        for (std::size_t i = 0; i < regions.size(); ++i) {
            // The end is exclusive: a region from 2 s lasting 3 s holds 2 s but not 5 s, so of two
            // adjoining regions the later one gets the shared instant. Of overlapping regions the
            // first in the list gives the index.
            if (regions[i].startTime() <= t && t < regions[i].startTime() + regions[i].duration()) {
                index = int(i);
                break;
            }
        }
        return CameraBubbleState{true, *found, index};
    }
    if (last) return CameraBubbleState{false, *last, std::nullopt};
    return std::nullopt;
}

// The captions over everything, the hosted camera bubble included; never takes the pointer.
class PlaybackCanvas::CaptionLayer : public QWidget {
public:
    explicit CaptionLayer(PlaybackCanvas* canvas) : QWidget(canvas), canvas_(canvas) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Qt fills no background under this widget, so the canvas shows through wherever no
        // caption is drawn.
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const CaptionStyle& style = canvas_->config_.project.captionStyle();
        const auto& captions = canvas_->config_.project.captions();
        if (!style.enabled() || captions.empty()) return;
        QPainter p(this);
        const double s = canvas_->canvasScale();
        // placeChildren lays this widget over the canvas, so its corner is the canvas's corner and
        // scaling alone leads to canvas units.
        p.scale(s, s);
        CaptionRenderer::paint(p, canvas_->composedSize(), canvas_->displayTime().count(), captions, style);
    }

private:
    PlaybackCanvas* canvas_;
};

// The argument is moved into config_, so the builder's inputs and the assets are read from the
// member. A config without assets uses the standard bundle.
PlaybackCanvas::PlaybackCanvas(PlaybackCanvasConfig config, QWidget* parent)
    : QWidget(parent),
      config_(std::move(config)),
      layers_(std::make_unique<ComposedLayerBuilder>(builderInputs(config_))),
      assets_(config_.assets ? config_.assets : &AssetBundle::standard()),
      tween_(new QVariantAnimation(this)),
      captions_(new CaptionLayer(this)) {
    // The animation runs a bare progress from 0 to 1; the level shown comes from tweenFrom_,
    // tweenTo_ and the badge curve.
    tween_->setStartValue(0.0);
    tween_->setEndValue(1.0);
    // Durations count microseconds, Qt's animations milliseconds.
    tween_->setDuration(int(layers_->project().screenAnimationConfig().badgeDuration().count() / 1000));
    connect(tween_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        tweenProgress_ = value.toDouble();
        invalidate();
    });

    program_ = SceneMotionBlurShader::loaded();
    if (!program_) {
        std::weak_ptr<bool> alive = alive_;
        // The canvas and the token are parameters, not captures: the lambda is gone at the end of
        // this statement, while a coroutine keeps its parameters in its own frame across the
        // co_await.
        startUnawaited(
            [](PlaybackCanvas* self, std::weak_ptr<bool> alive) -> QCoro::Task<void> {
                SceneMotionBlurProgramPtr program;
                try {
                    program = co_await SceneMotionBlurShader::ensureLoaded();
                } catch (...) {
                    co_return;  // no program, no scene blur: the live scene is shown
                }
                // The canvas may have been destroyed during the wait; self must not be touched
                // before this test.
                if (alive.expired()) co_return;
                self->program_ = std::move(program);
                self->invalidate();
            }(this, alive),
            loggingErrorSink());
    }
    refreshDisplayTime();
    placeChildren();
    // The shadow at once; the wallpaper once the canvas has its size.
    startPreparing(false);
}

PlaybackCanvas::~PlaybackCanvas() {
    // Expires the weak pointers held by the shader coroutine and the frame listener, so that a
    // late call does nothing.
    alive_.reset();
    // The source is shared and may live on without the canvas, so the listener is taken off it.
    if (frames_) frames_->setFrameListener({});
}

namespace {

bool sameMetadata(const std::optional<RecordingMetadata>& a, const std::optional<RecordingMetadata>& b) {
    // Past this line both are there or both are empty, so testing a alone is enough below.
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->isPureSource() == b->isPureSource() && a->fps() == b->fps() && a->duration() == b->duration() &&
                  a->widthPx() == b->widthPx() && a->heightPx() == b->heightPx());
}

// What the canvas shows is the same: the editor rebuilds often, a paused canvas stays still.
bool sameConfig(const PlaybackCanvasConfig& a, const PlaybackCanvasConfig& b) {
    // setConfig drops a config that compares equal here. A new field that affects the picture has
    // to join this list, or a change to it alone would be lost.
    return a.project == b.project && a.cursorRecording == b.cursorRecording && sameMetadata(a.metadata, b.metadata) &&
           a.keystrokes.eventsSnapshot() == b.keystrokes.eventsSnapshot() && a.videoSize == b.videoSize &&
           a.playerDuration == b.playerDuration && a.sliceHidesCursor == b.sliceHidesCursor &&
           a.sliceDisablesSmoothMouse == b.sliceDisablesSmoothMouse && a.isHoverScrubbing == b.isHoverScrubbing &&
           a.deviceFrameCatalog == b.deviceFrameCatalog && a.motionTuning == b.motionTuning &&
           a.selectedCameraIndex == b.selectedCameraIndex && a.cameraPlacementPreview == b.cameraPlacementPreview &&
           a.sceneBlurMode == b.sceneBlurMode && a.sceneAccumulationFrames == b.sceneAccumulationFrames &&
           a.assets == b.assets && a.workers == b.workers;
}

}  // namespace

void PlaybackCanvas::setConfig(PlaybackCanvasConfig config) {
    if (sameConfig(config, config_)) return;
    // config_ has to hold the new values before rebuildLayers runs, which reads them throughout.
    const PlaybackCanvasConfig previous = std::exchange(config_, std::move(config));
    assets_ = config_.assets ? config_.assets : &AssetBundle::standard();
    rebuildLayers(&previous);
}

void PlaybackCanvas::rebuildLayers(const PlaybackCanvasConfig* previous) {
    // First of all: the badge duration, the blur test and the canvas size below are read from the
    // builder.
    layers_->reconfigure(builderInputs(config_));
    tween_->setDuration(int(layers_->project().screenAnimationConfig().badgeDuration().count() / 1000));
    if (!sceneBlurEnabled()) releaseSceneBlur();
    const CameraSettings& camera = config_.project.cameraSettings();
    // Without regions or camera there is no placement to hold through a gap; a remembered one
    // would otherwise reappear in the first gap of regions added later.
    if (config_.project.timeline().activeCameraRegions().empty() || !camera.enabled()) lastPlacement_.reset();
    // A null previous means the config itself was not replaced, so there is no level change to
    // animate.
    if (previous != nullptr) evaluateTweenOnConfigChange();
    updateCameraBubble();
    placeChildren();
    captions_->update();
    prepareLayers();
    // Blur amounts, regions or the frame changed: the paused picture is painted again now.
    invalidate();
}

void PlaybackCanvas::setFrameSource(std::shared_ptr<PreviewFrameSource> source) {
    // The old source must stop asking for repaints before it is let go, since others may still
    // hold it.
    if (frames_) frames_->setFrameListener({});
    frames_ = std::move(source);
    if (frames_) {
        std::weak_ptr<bool> alive = alive_;
        frames_->setFrameListener([this, alive] {
            if (!alive.expired()) invalidate();
        });
    }
    // Also for a null source: the picture is then composed with an empty video image.
    invalidate();
}

void PlaybackCanvas::setPlayerState(Duration position, bool playing) {
    if (position == playerPosition_ && playing == playing_) return;
    playerPosition_ = position;
    playing_ = playing;
    refreshDisplayTime();
}

void PlaybackCanvas::setSmoothPlayhead(std::optional<Duration> position) {
    if (position == smoothPlayhead_) return;
    smoothPlayhead_ = position;
    refreshDisplayTime();
}

// Used by the next refreshDisplayTime while playing; setting it moves nothing by itself.
void PlaybackCanvas::setDisplayLatency(Duration latency) { latency_ = latency; }

void PlaybackCanvas::setZoomPreviewOverride(std::optional<ZoomRegion> region) {
    if (region == override_) return;
    override_ = std::move(region);
    // The override is not in the kept picture's key, so update() alone could show the old picture
    // again.
    invalidate();
}

void PlaybackCanvas::refreshDisplayTime() {
    // The smooth playhead, when there is one, goes before the player's position.
    const Duration raw = smoothPlayhead_.value_or(playerPosition_);
    Duration t;
    if (playing_) {
        t = steadyPreviewPlayhead(latency_, lastSteady_, lastRaw_, raw);
        lastRaw_ = raw;
        lastSteady_ = t;
    } else {
        lastRaw_.reset();
        // Both are forgotten on pause, so the next playback does not steady itself against times
        // from before it.
        lastSteady_.reset();
        // With a threshold of 50 ms and 1.000 s on show, a playhead at 1.030 s leaves the picture
        // where it is and one at 1.060 s moves it there.
        const Duration threshold = layers_->tuning()->pauseStabilizeThresholdMs();
        // A paused picture moves only once the playhead is more than the threshold away, so
        // pausing never jumps by the latency.
        t = shownTime_ && std::chrono::abs(raw - *shownTime_) <= threshold ? *shownTime_ : raw;
    }
    // shownTime_ starts without a value, so the first call counts as a change.
    const bool changed = t != shownTime_;
    shownTime_ = t;
    updateCameraBubble();  // also when only playing changed: it decides whether moves animate
    if (changed) {
        captions_->update();
        // update() is enough here, since the display time is part of the kept picture's key.
        update();
    }
}

void PlaybackCanvas::updateCameraBubble() {
    std::optional<CameraBubbleState> state;
    const CameraSettings& camera = config_.project.cameraSettings();
    const auto& regions = config_.project.timeline().activeCameraRegions();
    if (camera.enabled() && !regions.empty()) state = cameraBubbleAt(displayTime(), regions, lastPlacement_);
    if (state) {
        const auto& dragged = config_.cameraPlacementPreview;
        // While a placement is being dragged, its own region shows the dragged one instead of the
        // stored one.
        if (dragged && state->regionIndex == dragged->first) state->placement = dragged->second;
        // The index is tested first because two empty optionals are equal: without it, a gap with
        // nothing selected would count as selected.
        state->selected = state->regionIndex && state->regionIndex == config_.selectedCameraIndex;
        state->animateMoves = !playing_ && !config_.isHoverScrubbing && !dragged;
    }
    if (state != bubbleState_) {
        // Stored before the signal goes out, so a slot that asks the canvas finds the new state.
        bubbleState_ = state;
        emit cameraBubbleStateChanged(bubbleState_);
    }
}

double PlaybackCanvas::shownLevelFor(const ZoomRegion& region) const {
    // The tween belongs to one region, known by its start time; any other region shows its own
    // level.
    if (!tweenStart_ || *tweenStart_ != region.startTime()) return region.zoomLevel();
    return badgeDisplayedLevel(layers_->project().screenAnimationConfig().badgeCurve(), tweenFrom_, tweenTo_,
                               tweenProgress_);
}

double PlaybackCanvas::displayedZoomLevel() const {
    if (!tweenStart_) return 1.0;
    return badgeDisplayedLevel(layers_->project().screenAnimationConfig().badgeCurve(), tweenFrom_, tweenTo_,
                               tweenProgress_);
}

// Follows the region being painted and acts on a snap alone; animations are started by
// evaluateTweenOnConfigChange. Without an active region the tween is forgotten, and
// displayedZoomLevel is back at 1.0.
void PlaybackCanvas::syncTween(const std::optional<ZoomRegion>& active) {
    if (!active) {
        tweenStart_.reset();
        return;
    }
    const BadgeTweenDecision d = badgeTweenDecision(active->startTime(), tweenStart_, active->zoomLevel(),
                                                    displayedZoomLevel(), tweenLevel_);
    if (d.action == BadgeTweenAction::snap) {
        tweenStart_ = d.regionStart;
        tweenLevel_ = d.level;
        // With both ends equal there is nothing left to animate, whatever the progress says.
        tweenFrom_ = tweenTo_ = d.level;
    }
}

void PlaybackCanvas::evaluateTweenOnConfigChange() {
    if (!tweenStart_) return;
    for (const ZoomRegion& region : config_.project.timeline().activeZoomRegions()) {
        // A region whose start was moved matches nothing here; the tween is then settled by the
        // next paint through syncTween.
        if (region.startTime() != *tweenStart_) continue;
        const BadgeTweenDecision d =
            badgeTweenDecision(region.startTime(), tweenStart_, region.zoomLevel(), displayedZoomLevel(), tweenLevel_);
        if (d.action == BadgeTweenAction::animate) {
            tweenFrom_ = d.fromLevel;
            tweenTo_ = d.toLevel;
            tweenLevel_ = d.level;
            tween_->stop();
            // A finished run leaves the progress at 1, which would make the new tween look
            // complete until its first tick.
            tweenProgress_ = 0.0;
            tween_->start();
        }
        return;
    }
}

bool PlaybackCanvas::sceneBlurEnabled() const {
    // Accumulation works without the shader; any other mode waits until program_ is loaded.
    const bool modeReady = config_.sceneBlurMode == SceneBlurMode::accumulation || program_ != nullptr;
    return layers_->project().motionBlur() > 0 && !layers_->project().timeline().activeZoomRegions().empty() &&
           modeReady;
}

// The two images of the blur alone; flat and warped serve the tilt and are dropped in
// paintComposed.
void PlaybackCanvas::releaseSceneBlur() {
    sceneBuffers_.scene = QImage();
    sceneBuffers_.blurred = QImage();
}

QSizeF PlaybackCanvas::composedSize() const { return layers_->canvas().canvasSize; }

const ComposedCanvas& PlaybackCanvas::composedCanvas() const { return layers_->canvas(); }

double PlaybackCanvas::canvasScale() const {
    const QSizeF c = composedSize();
    // A canvas or widget without area gets 1.0, so nothing divides by zero.
    if (c.isEmpty() || width() <= 0 || height() <= 0) return 1.0;
    return std::min(width() / c.width(), height() / c.height());
}

QRectF PlaybackCanvas::canvasRect() const {
    const double s = canvasScale();
    const QSizeF fitted = composedSize() * s;
    return {QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted};
}

void PlaybackCanvas::setCameraBubble(QWidget* bubble) {
    if (bubble_ == bubble) return;
    // The canvas owns its bubble: a replaced one, or one replaced by null, is deleted here.
    if (bubble_) bubble_->deleteLater();
    bubble_ = bubble;
    if (bubble_) {
        bubble_->setParent(this);
        // setParent hides a widget, so it has to be shown again.
        bubble_->show();
    }
    placeChildren();
    updateCameraBubble();
}

void PlaybackCanvas::placeChildren() {
    // Widgets need whole pixels, so the rectangle grows outwards to them; the signal below carries
    // the exact one.
    const QRect r = canvasRect().toAlignedRect();
    if (bubble_) bubble_->setGeometry(r);
    captions_->setGeometry(r);
    // A bubble just given to the canvas lies on top of its siblings, so the captions are raised
    // each time.
    captions_->raise();
    emit canvasGeometryChanged(canvasRect(), canvasScale());
}

void PlaybackCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChildren();
    prepareLayers();
}

// What the worker brings back: the shadow is kept by the painter's own cache.
struct PlaybackCanvas::PreparedLayers {
    // Names the wallpaper at one canvas and pixel size; empty when the job had none to make.
    QString wallpaperKey;
    // The key for a fixed size of 1 x 1, which tells whether two wallpapers are the same apart
    // from their size.
    QString wallpaperLook;
    QImage wallpaper;
    QString error;  // the wallpaper could not be made
};

QSize PlaybackCanvas::wallpaperPixels() const {
    // As paintEvent hands it to paintComposed.
    return (composedSize() * canvasScale() * devicePixelRatioF()).toSize();
}

// True until the result has been taken in, not just until the worker is done.
bool PlaybackCanvas::preparingLayers() const { return jobOpen_; }

void PlaybackCanvas::prepareLayers() { startPreparing(true); }

// Collects what is not made yet and hands it to one worker job. Calls during a job leave a mark
// and nothing more, so ten resizes during it lead to one further job with the latest size.
void PlaybackCanvas::startPreparing(bool wallpaper) {
    if (jobOpen_) {
        prepareAgain_ = true;  // when the running job has been taken in
        return;
    }
    prepareAgain_ = false;
    std::optional<FramePainter> card = layers_->card();
    // A shadow that is already there is no work for the job.
    if (card && card->prepared()) card.reset();
    const WindowFrame& frame = layers_->project().windowFrame();
    const QSizeF canvasSize = composedSize();
    const QSize pixels = wallpaperPixels();
    QString key = wallpaper ? WallpaperImageCache::keyFor(frame, canvasSize, pixels) : QString();
    // Nothing to make when the cache holds this very picture. A wallpaper that failed is not tried
    // again until its key changes.
    if (key == layers_->wallpaperCache().key() || key == failedWallpaper_) key.clear();
    std::optional<AccumulationCursorPainter::ShadowLook> cursor = cursorShadow_;
    if (cursor && AccumulationCursorPainter::shadowPrepared(*cursor)) cursor.reset();
    // With nothing to do no job is opened, and layersPrepared is not emitted.
    if (!card && key.isEmpty() && !cursor) return;
    if (!preparing_) {
        preparing_ = new QFutureWatcher<PreparedLayers>(this);
        connect(preparing_, &QFutureWatcher<PreparedLayers>::finished, this, &PlaybackCanvas::layersArrived);
    }
    jobOpen_ = true;
    // Everything by value: the job may outlive the canvas.
    const QString look = WallpaperImageCache::keyFor(frame, QSizeF(1, 1), QSize(1, 1));
    QThreadPool* pool = config_.workers ? config_.workers : QThreadPool::globalInstance();
    preparing_->setFuture(QtConcurrent::run(pool, [card = std::move(card), cursor, frame, canvasSize, pixels, key,
                                             look, assets = *assets_]() {
        PreparedLayers out;
        if (card) card->prepare();
        if (cursor) AccumulationCursorPainter::prepareShadow(*cursor);
        if (!key.isEmpty()) {
            out.wallpaperKey = key;
            out.wallpaperLook = look;
            // The error travels back as text, so the widget's side can warn about it and result()
            // has nothing to throw for the wallpaper.
            try {
                out.wallpaper = WallpaperImageCache::render(frame, canvasSize, pixels, assets);
            } catch (const std::exception& e) {
                out.error = QString::fromUtf8(e.what());
            }
        }
        return out;
    }));
}

void PlaybackCanvas::layersArrived() {
    if (!jobOpen_) return;  // a paint took them in already
    takeInLayers();
    // One repaint for everything: none while a job for what changed meanwhile follows.
    if (preparingLayers()) return;
    invalidate();
    emit layersPrepared();
}

void PlaybackCanvas::takeInLayers() {
    // Cleared first: with the job still open, prepareLayers at the end would just leave another
    // mark and start nothing.
    jobOpen_ = false;
    // result() waits for a job that is still running, so this is to be called once the job is
    // finished, as both callers do.
    const PreparedLayers out = preparing_->result();
    if (!out.error.isEmpty()) {
        failedWallpaper_ = out.wallpaperKey;
        warnOnce(QStringLiteral("wallpaper: ") + out.error);
    } else if (!out.wallpaperKey.isEmpty()) {
        // Also when the size moved on meanwhile: until the next one it is the closest there is.
        layers_->wallpaperCache().adopt(out.wallpaperKey, out.wallpaper);
        keptWallpaperLook_ = out.wallpaperLook;
    }
    // The canvas may have changed during the job; this call looks at the present state and may
    // open the next job.
    if (prepareAgain_) prepareLayers();
}

// Returns at once with the best there is: the exact picture, else the same wallpaper at another
// size, else one pixel of its colour. The image is null when there is no wallpaper or it could not
// be made.
QImage PlaybackCanvas::wallpaperFor(QSize pixels) {
    const WindowFrame& frame = layers_->project().windowFrame();
    const QString key = WallpaperImageCache::keyFor(frame, composedSize(), pixels);
    if (key.isEmpty() || key == failedWallpaper_) return {};
    const WallpaperImageCache& cache = layers_->wallpaperCache();
    if (QImage kept = cache.imageIfKept(key); !kept.isNull()) return kept;
    // Safe to ask for at every paint: while a job runs this leaves just a mark.
    prepareLayers();
    // The same wallpaper at another size, scaled while its own is made.
    if (!cache.key().isEmpty() && keptWallpaperLook_ == WallpaperImageCache::keyFor(frame, QSizeF(1, 1), QSize(1, 1)))
        return cache.imageIfKept(cache.key());
    // Its colour: what a photo shows before it is decoded, and a colour category as it is.
    QImage colour(1, 1, QImage::Format_RGB32);
    colour.fill(Qt::black);
    {
        // The block ends the painter before the image is returned.
        QPainter p(&colour);
        WallpaperPainter(WallpaperPainter::Inputs{.category = frame.wallpaperCategory(),
                                                  .index = frame.wallpaperIndex(),
                                                  .solidColor = frame.solidColor()})
            .paint(p, QSizeF(1, 1));
    }
    return colour;
}

void PlaybackCanvas::invalidate() {
    // The generation stands in the kept picture's key for everything the key does not name, such
    // as the config, the tween and the override.
    ++generation_;
    update();
}

// False as soon as a strip of the widget stays free, as with the 30 px above and below a 960 x 540
// canvas in 960 x 600.
bool PlaybackCanvas::canvasCoversWidget() const {
    const QRectF r = canvasRect();
    return r.left() <= 0 && r.top() <= 0 && r.right() >= width() && r.bottom() >= height();
}

void PlaybackCanvas::paintEvent(QPaintEvent*) {
    const QSizeF size = composedSize();
    if (size.isEmpty()) return;
    // A job that is done is shown by this paint, before its signal comes round (a paint
    // forced without the event loop in between, or an expose).
    if (jobOpen_ && preparing_->future().isFinished()) {
        takeInLayers();
        if (!preparingLayers()) emit layersPrepared();
    }
    QPainter p(this);
    const QRectF r = canvasRect();
    const double s = canvasScale();
    const double dpr = devicePixelRatioF();
    const QImage video = frames_ ? frames_->frame() : QImage();
    // An opaque wallpaper over the whole widget hides whatever lies beneath the canvas: Qt then
    // paints no background (nor the parent's picture) under it first.
    const QImage wallpaper = wallpaperFor((size * s * dpr).toSize());
    // All three are needed: a free strip, no wallpaper or a translucent one would leave pixels
    // that nobody paints.
    const bool opaque = canvasCoversWidget() && !wallpaper.isNull() && !wallpaper.hasAlphaChannel();
    if (opaque != testAttribute(Qt::WA_OpaquePaintEvent)) {
        if (!opaque) {
            // Nothing was painted beneath this time: the window's colour, and the next paint
            // has Qt's background again.
            p.fillRect(rect(), palette().brush(backgroundRole()));
            update();
        }
        setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    }
    // Shared by both ways of painting. The clip keeps layers that reach past the canvas out of the
    // free strips; s works in the widget's units, and s * dpr tells the layers how many device
    // pixels a canvas unit gets.
    const auto compose = [&](QPainter& q, QPointF origin) {
        q.translate(origin);
        q.scale(s, s);
        q.setClipRect(QRectF(QPointF(0, 0), size));
        paintComposed(q, video, wallpaper, s * dpr, dpr);
    };
    if (playing_) {
        // Every frame differs: painted straight onto the widget.
        still_ = {};
        compose(p, r.topLeft());
        return;
    }
    // Paused: the picture is kept, and shown again as long as nothing it is made of changed
    // (an expose, a sibling's repaint, the same state set again).
    const QRect area = r.toAlignedRect();
    const StillKey key{displayTime(), video.cacheKey(), generation_, area, r, dpr};
    if (still_.picture.isNull() || !(still_.key == key)) {
        // Rounded up so the picture covers the area: 333 px at a ratio of 1.5 are 499.5 and become
        // 500.
        const QSize pixels(int(std::ceil(area.width() * dpr)), int(std::ceil(area.height() * dpr)));
        // The buffer is used again at the same size, old pixels included, which is why it is
        // cleared below unless an opaque wallpaper covers it.
        if (still_.picture.size() != pixels) still_.picture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        still_.picture.setDevicePixelRatio(dpr);
        // An opaque wallpaper over the whole picture leaves no pixel unpainted.
        if (!opaque) still_.picture.fill(0);
        QPainter q(&still_.picture);
        // What remains of the origin is the fraction lost to whole pixels: a canvas at 30.25 is
        // composed at 0.25 in a picture drawn at 30.
        compose(q, r.topLeft() - QPointF(area.topLeft()));
        q.end();
        still_.key = key;
    } else {
        ++report_.reusedPaints;
    }
    // Opaque, the picture is copied rather than blended.
    if (opaque) p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(area.topLeft(), still_.picture);
}

void PlaybackCanvas::paintComposed(QPainter& p, const QImage& video, const QImage& wallpaper, double scale,
                                   double pixelRatio) {
    const Duration t = displayTime();
    const bool hover = config_.isHoverScrubbing;
    ComposedLayerBuilder::FrameOptions options;
    options.regionOverride = override_ ? &*override_ : nullptr;
    // Hover scrubbing and a zoom preview ask for the zoom without its easing over time.
    options.forceSnap = hover || override_.has_value();
    options.bypassVelocityFilter = hover;
    // Called while the frame is built. The tween is synced first, so the level handed back belongs
    // to the region asked for.
    options.zoomLevelFor = [this](const ZoomRegion& region) {
        syncTween(region);
        return shownLevelFor(region);
    };
    ComposedLayerBuilder::Frame frame = layers_->build(t, video, options);
    // Without a region the tween is dropped here, so the next region does not start from an old
    // level.
    if (!frame.activeRegion) syncTween(std::nullopt);

    ComposedFramePainter::Layers& layers = frame.layers;
    // Made on the worker; until then the card goes without its shadow.
    layers.wallpaper = wallpaper;
    if (layers.card && !layers.card->prepared()) {
        layers.card->setSkipsUnpreparedShadow(true);
        prepareLayers();
    }
    if (layers.cursor && !layers.cursor->prepared()) {
        layers.cursor->setSkipsUnpreparedShadow(true);
        // Set before prepareLayers, which reads the look from here; paintComposed meets the
        // cursor, the worker makes its shadow.
        cursorShadow_ = layers.cursor->shadowLook();
        prepareLayers();
    }
    // A missing or broken asset costs its layer, never the paint (an exception must not
    // leave paintEvent).
    try {
        layers.bezel = layers_->bezel(scale, *assets_);
    } catch (const std::exception& e) {
        warnOnce(QStringLiteral("device frame: ") + QString::fromUtf8(e.what()));
    }
    const bool accumulate = config_.sceneBlurMode == SceneBlurMode::accumulation;
    if (frame.sceneBlurWanted && accumulate) {
        // Relies on the builder supplying sceneBlur whenever it wants the blur.
        layers.sceneBlur->accumulationDeltas = layers_->accumulationDeltas(t, config_.sceneAccumulationFrames);
    }
    // Fewer than two deltas count as not ready, and the scene is shown sharp.
    const bool blurReady = accumulate ? layers.sceneBlur && layers.sceneBlur->accumulationDeltas.size() >= 2
                                      : program_ != nullptr;
    layers.sceneBuffers = &sceneBuffers_;
    if (frame.sceneBlurWanted && blurReady) {
        if (!accumulate) layers.sceneBlur->program = program_;
        // While playing, the blurred scene is made at half resolution: at a pixel ratio of 2 the
        // scale is 1.0, and 2.0 when paused.
        layers.sceneScale = (playing_ ? 0.5 : 1.0) * pixelRatio;
    } else {
        layers.sceneBlur.reset();
        // The camera stopped (or the blur is off): let go of the buffers until it moves again.
        if (!frame.signal.hasMotion() || !sceneBlurEnabled()) releaseSceneBlur();
    }
    layers.keystrokes =
        KeystrokeOverlay::forFrame(t.count(), config_.keystrokes, config_.project.keystrokeOverlay(), composedSize());
    layers.captions.clear();  // above the camera bubble: the caption layer draws them

    // The layers are moved into the painter, so from here on they are read through
    // painter.layers().
    const ComposedFramePainter painter(std::move(layers));
    painter.paint(p, composedSize());
    // A transform with perspective is not affine; that is how a tilt is recognised.
    if (!painter.layers().zoom || painter.layers().zoom->toTransform().isAffine()) {
        // No tilt on screen: the tilt's rasters wait for the next one no longer.
        sceneBuffers_.flat = QImage();
        sceneBuffers_.warped = QImage();
    }

    // Counts composed pictures; a kept one shown again counts in reusedPaints instead.
    ++report_.paints;
    report_.sceneBlurred = painter.blursScene();
    // Has to follow the choice of sceneScale above.
    report_.halfResolution = report_.sceneBlurred && playing_;
    report_.cursor = painter.layers().cursor.has_value();
    report_.keystrokes = painter.layers().keystrokes.has_value();
    report_.t = t;
    report_.zoom = painter.layers().zoom;
    report_.fullSizeImagesMade =
        sceneBuffers_.imagesMade + layers_->wallpaperCache().imagesMade() + layers_->bezelImagesMade();
}

}  // namespace vantlo
