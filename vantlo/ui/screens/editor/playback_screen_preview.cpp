// The editor screen's preview: the canvas painting the recording's look, the camera bubble
// over it, and the widget the preview area shows.
#include "vantlo/ui/screens/playback_screen.h"

#include <QStackedLayout>

#include "quorvane_engine/rendering/camera_overlay_render.h"
#include "quorvane_engine/state/motion_tuning_controller.h"
#include "toolkit/provider_container.h"
#include "vantlo/ui/screens/editor/player_preview_frame_source.h"
#include "vantlo/ui/screens/playback/player_frame_view.h"
#include "vantlo/ui/widgets/camera_bubble.h"
#include "vantlo/ui/widgets/zoom/playback_canvas.h"

namespace vantlo {

using Duration = PlaybackScreen::Duration;

AnimatedCameraBubble* PlaybackScreen::cameraBubble() const { return bubble_.data(); }

PlaybackCanvas* PlaybackScreen::canvas() const { return canvas_.data(); }

PlaybackCanvasConfig PlaybackScreen::canvasConfig() const {
    PlaybackCanvasConfig c;
    c.project = project();
    c.cursorRecording = cursorShared_;
    c.metadata = metadata_;
    c.keystrokes = keystrokes_;
    c.videoSize = videoSize().isEmpty() && player_ ? QSizeF(player_->value().size) : videoSize();
    c.playerDuration = player_ ? player_->value().duration : Duration(0);
    c.isHoverScrubbing = hover_ && hover_->hovering();
    c.deviceFrameCatalog = catalog_;
    // The tuning the export reads, so that the preview moves as the file will.
    if (services_.container) c.motionTuning = quorvane::readMotionTuningController(*services_.container)->statePtr();
    c.selectedCameraIndex = selectedCameraRegion_;
    c.cameraPlacementPreview = cameraPlacementPreview_;
    return c;
}

void PlaybackScreen::makeCanvas() {
    if (canvas_ || !player_) return;
    cursorShared_ = std::make_shared<const quorvane::CursorRecording>(cursor_);
    canvas_ = new PlaybackCanvas(canvasConfig(), this);
    canvas_->setObjectName(QStringLiteral("playbackCanvas"));
    canvas_->setFrameSource(std::make_shared<editor::PlayerPreviewFrameSource>(*player_));
    if (latency_) canvas_->setDisplayLatency(latency_->latency());
    syncCanvasPlayhead();
    // The bubble follows the canvas: where a camera region says at the shown time, at the
    // canvas's scale.
    connect(canvas_, &PlaybackCanvas::cameraBubbleStateChanged, this, [this] { updateCameraBubble(); });
    connect(canvas_, &PlaybackCanvas::canvasGeometryChanged, this, [this] { updateCameraBubble(); });
    // The canvas takes the player-frame view's place; a preview set from outside stays.
    if (preview_ == frameView_) {
        setPreviewWidget(canvas_);
    } else {
        canvas_->hide();
    }
}

void PlaybackScreen::syncCanvasConfig() {
    if (!canvas_ || disposed_ || !initialised_) return;
    canvas_->setConfig(canvasConfig());
    canvas_->setZoomPreviewOverride(zoomPreviewOverride_);
}

void PlaybackScreen::syncCanvasPlayhead() {
    if (!canvas_ || disposed_ || !player_) return;
    const auto& v = player_->value();
    canvas_->setPlayerState(v.position, v.isPlaying);
    canvas_->setSmoothPlayhead(smooth_ ? std::optional<Duration>(smooth_->position()) : std::nullopt);
    // Hover scrubbing changes how the camera moves: the configuration says so.
    if (canvas_->config().isHoverScrubbing != (hover_ && hover_->hovering())) syncCanvasConfig();
}

void PlaybackScreen::updateCameraBubble() {
    if (disposed_ || !cameraPlayer_ || !initialised_) return;
    const auto& settings = project().cameraSettings();
    AnimatedCameraBubble::Configuration config;
    int index = -1;
    if (canvas_) {
        // The canvas decides where the bubble is at the time it shows.
        const auto state = canvas_->cameraBubbleState();
        index = state && state->regionIndex ? *state->regionIndex : -1;
        config.visible = state && state->visible && settings.enabled();
        config.placement =
            state ? state->placement : (bubble_ ? bubble_->configuration().placement : quorvane::CameraPlacement{});
        config.selected = state && state->selected;
        config.animateMoves = state && state->animateMoves;
        const QSizeF composed = canvas_->composedSize();
        config.canvasSize = composed.isEmpty() ? QSizeF(1280, 720) : composed;
    } else {
        const auto& regions = project().timeline().activeCameraRegions();
        const Duration t = playheadSourcePosition();
        for (std::size_t i = 0; i < regions.size(); ++i) {
            if (regions[i].startTime() <= t && t <= regions[i].startTime() + regions[i].duration()) {
                index = static_cast<int>(i);
                break;
            }
        }
        auto placement = quorvane::CameraPlacementResolver::placementAt(t, regions);
        if (cameraPlacementPreview_ && cameraPlacementPreview_->first == index) {
            placement = cameraPlacementPreview_->second;
        }
        config.visible = placement.has_value() && settings.enabled() && index >= 0;
        const QSizeF picture = videoSize().isEmpty() ? QSizeF(player_->value().size) : videoSize();
        config.canvasSize = picture.isEmpty() ? QSizeF(1280, 720) : picture;
        config.placement =
            placement.value_or(bubble_ ? bubble_->configuration().placement : quorvane::CameraPlacement{});
        config.selected = index >= 0 && selectedCameraRegion_ == index;
        config.animateMoves = !player_->value().isPlaying && !cameraPlacementPreview_;
    }
    config.settings = settings;
    config.cameraAspect = cameraMeta_ && cameraMeta_->height() > 0
                              ? static_cast<double>(cameraMeta_->width()) / cameraMeta_->height()
                              : 1.0;
    if (index >= 0) {
        config.onPreview = [this, index](quorvane::CameraPlacement p) {
            cameraPlacementPreview_ = std::pair{index, p};
            syncCanvasConfig();
            updateCameraBubble();
        };
        config.onCommit = [this] {
            if (!cameraPlacementPreview_) return;
            const auto [i, p] = *cameraPlacementPreview_;
            cameraPlacementPreview_.reset();
            const auto& list = project().timeline().activeCameraRegions();
            if (i >= 0 && static_cast<std::size_t>(i) < list.size()) {
                controller().updateCameraRegionAt(
                    i, list[static_cast<std::size_t>(i)].copyWith({.centerX = p.centerX, .centerY = p.centerY, .size = p.size}));
            }
            syncCanvasConfig();
            updateCameraBubble();
        };
        config.onSelect = [this, index] {
            selectedCameraRegion_ = index;
            syncCanvasConfig();
            updateCameraBubble();
        };
    }
    if (!canvas_) frameView_->setPictureSize(config.canvasSize);
    if (!bubble_) {
        // Made with its first configuration: a bubble that starts inside a region shows at once.
        bubble_ = new AnimatedCameraBubble(std::move(config), services_.clock);
        bubble_->setFrameSource([this] { return cameraPlayer_ ? cameraPlayer_->currentFrame() : QImage(); });
        if (canvas_) {
            canvas_->setCameraBubble(bubble_);
        } else {
            bubble_->setParent(frameView_);
            frameView_->setBubble(bubble_);
        }
        bubble_->show();
        return;
    }
    bubble_->setConfiguration(std::move(config));
}

void PlaybackScreen::setPreviewWidget(QWidget* preview) {
    if (!preview || preview == preview_) return;
    previewStack_->addWidget(preview);
    if (preview_ != frameView_) {
        previewStack_->removeWidget(preview_);
        preview_->deleteLater();
    }
    preview_ = preview;
    if (initialised_) previewStack_->setCurrentWidget(preview_);
}

QWidget* PlaybackScreen::previewWidget() const { return preview_; }

}  // namespace vantlo
