// The editor screen's timeline: made once the recording is open, rebuilt from the project and
// the view after every change, its callbacks turned into the screen's edits; the flashes
// and the timeline's scale.
#include "vantlo/ui/screens/playback_screen.h"

#include <QVBoxLayout>

#include "quorvane_engine/state/one_shot_timer.h"
#include "quorvane_engine/timeline/edited_time.h"
#include "toolkit/provider_container.h"
#include "vantlo/ui/widgets/timeline/editor_timeline.h"

namespace vantlo {

using Duration = PlaybackScreen::Duration;
using namespace editor;

// Later calls do nothing once a timeline exists or the screen is disposed. The widget starts with
// three params, and the closing rebuildTimeline call supplies the full set, provided the screen is
// initialised by then.
void PlaybackScreen::makeTimeline() {
    if (timeline_ || disposed_) return;
    // A container handed in through the services is used as it stands. Otherwise one is made here
    // with the project controller provider overridden, so a lookup through it reaches this
    // screen's controller.
    if (!services_.container) {
        services_.container = std::make_shared<toolkit::ProviderContainer>();
        services_.container->override(quorvane::editorProjectControllerProvider, services_.controller);
    }
    // The container is read once, at creation.
    EditorTimeline::Params first;
    first.container = services_.container.get();
    first.clock = services_.clock;
    first.position = &editedNotifier_;
    timeline_ = new EditorTimeline(std::move(first), controls_);
    timeline_->setObjectName(QStringLiteral("editorTimeline"));
    timeline_->setFocusPolicy(Qt::NoFocus);
    // Index 1 places the timeline just after the first item in the controls' column.
    if (auto* layout = qobject_cast<QVBoxLayout*>(controls_->layout())) layout->insertWidget(1, timeline_);
    rebuildTimeline();
}

// Builds a complete set of params from the project, the view and the player, then hands it over in
// one go. Nothing is patched piecemeal, so a param left unset here falls back to its default on
// the next rebuild.
void PlaybackScreen::rebuildTimeline() {
    // A call that arrives while a rebuild is running is dropped, not queued. This stops setParams
    // or the height change from recursing into another rebuild.
    if (!timeline_ || disposed_ || !initialised_ || rebuildingTimeline_) return;
    rebuildingTimeline_ = true;
    // The destructor clears the flag on every way out, exceptions included. A flag left set would
    // block all later rebuilds.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{rebuildingTimeline_};
    const auto& state = project();
    const auto& list = state.timeline().clips();
    const bool camera = recordingHasCamera();
    lastTimelinePlaying_ = player_->value().isPlaying;
    EditorTimeline::Params p;
    // With no clips the timeline spans the player's whole duration; otherwise it spans the edited
    // total, the same time base that the seek callbacks convert from.
    p.duration = list.empty() ? player_->value().duration : quorvane::totalEditedDuration(list);
    p.position = &editedNotifier_;
    p.onSeek = [this](Duration t) { tapSeek(t); };
    p.onSeekKeepSelection = [this](Duration t) { seekKeepSelection(t); };
    p.zoomRegions = state.timeline().activeZoomRegions();
    p.selectedZoomIndex = view_.selectedZoom;
    p.onZoomChanged = [this](int i, const quorvane::ZoomRegion& r) { changeZoom(i, r); };
    p.onZoomSelected = [this](std::optional<int> i) { setSelectedZoom(i); };
    // The selection is an index, so it is recomputed after the removal; left alone it could point
    // at a different region. The preview override is dropped too, as it may belong to the region
    // that has gone.
    p.onZoomDelete = [this](int i) {
        controller().removeZoomAt(i);
        zoomPreviewOverride_.reset();
        view_.selectedZoom = shiftedAfterRemoval(view_.selectedZoom, i);
        viewChanged();
    };
    p.onAddZoomAt = [this](Duration s, Duration e) { addZoomAt(s, e); };
    p.clips = list;
    p.selectedSliceIndex = view_.selectedSlice;
    p.onSliceSelected = [this](std::optional<int> i) { setSelectedSlice(i); };
    p.onSliceTrimStart = [this](int i, Duration t) { controller().setSliceTrimStart(i, t); };
    p.onSliceTrimEnd = [this](int i, Duration t) { controller().setSliceTrimEnd(i, t, true); };
    p.onBeginFinalEndTrim = [this] { controller().beginFinalEndTrim(); };
    p.onFinishFinalEndTrim = [this] { controller().finishFinalEndTrim(); };
    p.onClearSeamTrims = [this](int seam) { controller().clearSeamTrims(seam); };
    // The selected index is moved before the clips merge, so anything that reads the view during
    // mergeSeam already finds the new one.
    p.onMergeSeam = [this](int seam) {
        view_.selectedSlice = shiftedAfterMerge(view_.selectedSlice, seam);
        controller().mergeSeam(seam);
        viewChanged();
    };
    p.onRestoreHead = [this] {
        // The clips are fetched when the callback runs, not captured at rebuild time, so edits
        // made since then count. The first clip's start goes back to its own cut start.
        const auto& c = clips();
        if (!c.empty()) controller().setSliceTrimStart(0, c[0].cutStart());
    };
    p.onRestoreTail = [this] {
        const auto& c = clips();
        // The empty check also keeps the index from becoming -1. With three clips, index 2 is
        // given its own cut end.
        if (!c.empty()) controller().setSliceTrimEnd(static_cast<int>(c.size()) - 1, c.last().cutEnd());
    };
    p.cutMode = view_.cutMode;
    p.onCutModeChanged = [this](bool on) { setCutMode(on); };
    p.playheadFlash = view_.playheadFlash;
    p.isPlaying = player_->value().isPlaying;
    p.onHover = [this](Duration t) {
        if (!hover_) return;
        // Hover times arrive as edited time, while the hover controller works in source time.
        hover_->hoverSeek(editedToSource(t));
        refreshEditedPlayhead();
    };
    p.onHoverEnd = [this] {
        if (!hover_) return;
        hover_->hoverEnd();
        refreshEditedPlayhead();
    };
    p.timelineScale = state.timelineScale();
    p.pendingScaleAnchor = state.pendingScaleAnchor();
    p.onClearPendingScaleAnchor = [this] { controller().clearPendingScaleAnchor(); };
    p.onTimelineScaleChanged = [this](double scale, Duration anchor) { controller().setTimelineScale(scale, anchor); };
    p.clickTimes = clickTimes();
    p.onSnapFlash = [this](Duration t) { flashSnap(t); };
    p.snapFlashTime = view_.snapFlashTime;
    p.keystrokes = keystrokes_;
    p.keystrokeOverlay = state.keystrokeOverlay();
    p.onToggleKeystrokeGroup = [this](const quorvane::KeystrokeGroup& g) { toggleKeystrokeGroup(g); };
    // Without a camera the timeline gets an empty list, even if the project holds camera regions.
    p.cameraRegions = camera ? state.timeline().activeCameraRegions() : std::vector<quorvane::CameraRegion>{};
    p.selectedCameraIndex = view_.selectedCamera;
    p.onCameraChanged = [this](int i, const quorvane::CameraRegion& r) { controller().updateCameraRegionAt(i, r); };
    p.onCameraSelected = [this](std::optional<int> i) { setSelectedCameraRegion(i); };
    p.onCameraDelete = [this](int i) {
        controller().removeCameraRegionAt(i);
        view_.selectedCamera = shiftedAfterRemoval(view_.selectedCamera, i);
        // The camera selection is held twice, in the view and in this field. Both must change
        // together, or the screen and the timeline would disagree.
        selectedCameraRegion_ = view_.selectedCamera;
        viewChanged();
    };
    p.onAddCameraAt = [this](Duration s, Duration e) { addCameraAt(s, e); };
    p.hasCamera = camera;
    p.waveform = waveform_;
    p.hasMicrophoneAudio = hasMicrophoneAudio_;
    p.hasSystemAudio = hasSystemAudio_;
    p.onMusicSelected = [this] {
        selectMusic(view_);
        selectedCameraRegion_.reset();
        viewChanged();
    };
    p.musicSelected = view_.musicSelected;
    p.container = services_.container.get();
    p.clock = services_.clock;
    timeline_->setParams(std::move(p));
    // The height is asked for after setParams, so that it reflects the params just given.
    timeline_->setFixedHeight(timeline_->timelineHeight());
}

// Seeks, then settles what the tap selects: the camera region is cleared and the zoom selection
// follows the marker under the tap. All of it is skipped while there is no hover controller.
void PlaybackScreen::tapSeek(Duration edited) {
    if (!hover_) return;
    const Duration source = editedToSource(edited);
    hover_->seek(source);
    // The namespace is needed here: inside this method the bare name finds the member function,
    // not the free function that updates the view.
    if (editor::tapSeek(view_)) zoomPreviewOverride_.reset();
    selectedCameraRegion_.reset();
    refreshEditedPlayhead();
    // Markers are tested against the source time, not the edited time that came in. When the hit
    // equals the current selection, this step leaves the preview override alone.
    const auto hit = zoomMarkerHit(project().timeline().activeZoomRegions(), source);
    if (hit != view_.selectedZoom) {
        zoomPreviewOverride_.reset();
        view_.selectedZoom = hit;
    }
    viewChanged();
    updateCameraBubble();
}

// Moves the playhead like tapSeek, but leaves the selections and the preview override untouched.
void PlaybackScreen::seekKeepSelection(Duration edited) {
    if (!hover_) return;
    hover_->seek(editedToSource(edited));
    refreshEditedPlayhead();
}

// The edited playhead position goes along as the anchor of the scale change.
void PlaybackScreen::zoomTimelineIn() { controller().setTimelineScale(zoomedInScale(project().timelineScale()), editedPosition()); }

void PlaybackScreen::zoomTimelineOut() {
    controller().setTimelineScale(zoomedOutScale(project().timelineScale()), editedPosition());
}

// Two rebuilds make one flash: the first shows it, the timer's shows it gone. Cancelling first
// restarts the period, so a second flash 80 ms after the first ends at 200 ms, not at 120.
void PlaybackScreen::flashPlayhead() {
    if (disposed_) return;
    view_.playheadFlash = true;
    playheadFlashTimer_->cancel();
    playheadFlashTimer_->start(std::chrono::milliseconds(120), [this] {
        if (disposed_) return;
        view_.playheadFlash = false;
        rebuildTimeline();
    });
    rebuildTimeline();
}

// Works like flashPlayhead with a 240 ms period, but stores the time to mark. A new snap replaces
// the old time and restarts the period.
void PlaybackScreen::flashSnap(Duration editedTime) {
    if (disposed_) return;
    view_.snapFlashTime = editedTime;
    snapFlashTimer_->cancel();
    snapFlashTimer_->start(std::chrono::milliseconds(240), [this] {
        if (disposed_) return;
        view_.snapFlashTime.reset();
        rebuildTimeline();
    });
    rebuildTimeline();
}

// Gives an empty list as long as the cursor has no event index.
std::vector<Duration> PlaybackScreen::clickTimes() const {
    const auto index = cursor_.eventIndex();
    return index ? index->clickTimes() : std::vector<Duration>{};
}

}  // namespace vantlo
