// The editor screen's editing commands: split and slice navigation, undo and redo, zoom and
// camera ranges, keystroke groups, and the alerts and usage events they give.
#include "vantlo/ui/screens/playback_screen.h"

#include "quorvane_engine/editor/cut_decision.h"
#include "quorvane_engine/models/screen_animation_config.h"
#include "quorvane_engine/services/auto_zoom_detector.h"
#include "quorvane_engine/timeline/edited_time.h"
#include "toolkit/provider_container.h"
#include "vantlo/analytics/analytics_service.h"
#include "vantlo/state/snap_preference_store.h"
#include "vantlo/ui/app_alerts.h"

namespace vantlo {

using Duration = PlaybackScreen::Duration;
using namespace editor;

// A missing history counts as nothing to undo or redo: both queries answer false, while undo() and
// redo() skip the step and still refresh the view.
bool PlaybackScreen::canUndo() const { return history_ && history_->canUndo(); }

bool PlaybackScreen::canRedo() const { return history_ && history_->canRedo(); }

void PlaybackScreen::undo() {
    if (history_) history_->undo();
    refreshView();
}

void PlaybackScreen::redo() {
    if (history_) history_->redo();
    refreshView();
}

// Snapping is on unless a stored preference says otherwise, so a screen without a container, or
// with one lacking the preference provider, snaps.
bool PlaybackScreen::snappingEnabled() const {
    const auto& c = services_.container;
    if (c && c->has(snapPreferenceProvider)) return c->read(snapPreferenceProvider)->state();
    return true;
}

// The result tells whether the screen was ready to take the command, not whether a cut was made. A
// refused cut flashes the playhead and still returns true; false comes back only before
// initialisation or after disposal.
bool PlaybackScreen::splitAtPlayhead(bool unsnapped) {
    if (!initialised_ || disposed_) return false;
    // Held by value, so the decision and both split attempts work from the same clips.
    const auto list = clips();
    const Duration playhead = editedPosition();
    std::vector<Duration> edges;
    // Each active zoom gives its start and its end to the cut decision; a zoom starting at 2 s and
    // lasting 3 s adds 2 s and 5 s.
    for (const auto& z : project().timeline().activeZoomRegions()) {
        edges.push_back(z.startTime());
        edges.push_back(z.startTime() + z.duration());
    }
    const auto decision = quorvane::decideCut(clickTimes(), list, unsnapped, playhead, snappingEnabled(), edges);
    bool done = controller().splitAtPlayhead(decision.cutAt, list);
    // Fixed before the retry below, which may set done to true. A cut made at the bare playhead
    // must not flash the snap point it did not use.
    bool flashSnapAt = done && decision.snappedTo.has_value();
    if (!done && decision.snappedTo) {
        // A snapped cut too close to an edge is tried once at the playhead itself.
        done = controller().splitAtPlayhead(playhead, list);
    }
    if (done) {
        // Slice indexes shift once a clip is split, so a kept index could point at a different
        // slice. The zoom selection is left as it was.
        view_.selectedSlice.reset();
        view_.selectedCamera.reset();
        selectedCameraRegion_.reset();
        if (flashSnapAt) flashSnap(*decision.snappedTo);
        viewChanged();
    } else {
        flashPlayhead();
    }
    return true;
}

// Follows the same result convention as splitAtPlayhead: once the screen is ready it returns true,
// even when there is nowhere to go. At either edge the selection stays put and the playhead
// flashes.
bool PlaybackScreen::navigateSlice(bool next) {
    if (!initialised_ || disposed_) return false;
    const auto& list = clips();
    const auto decision = quorvane::decideSliceNav(list, validIndex(view_.selectedSlice, list.size()),
                                                   next ? quorvane::NavDirection::next : quorvane::NavDirection::previous);
    if (!decision) return true;
    if (decision->atEdge) {
        flashPlayhead();
        return true;
    }
    view_.selectedSlice = decision->index;
    view_.selectedZoom.reset();
    view_.selectedCamera.reset();
    selectedCameraRegion_.reset();
    // The decision gives the slice start in edited time, while the hover seek takes source time,
    // hence the conversion. The seek comes before the refresh so that the playhead is redrawn from
    // the new position.
    if (hover_) hover_->seek(quorvane::editedToSource(list, decision->editedStart));
    refreshEditedPlayhead();
    viewChanged();
    return true;
}

double PlaybackScreen::leftPadding() const { return project().windowFrame().padding().left; }

// The caller must read leftPadding() before its edit and pass that value here afterwards. Growth
// from 0 to 40 raises the alert with 40; an unchanged or smaller padding stays silent.
void PlaybackScreen::alertIfPaddingGrew(double before) {
    const double after = leftPadding();
    if (after > before) showInfo(breathingRoomAlert(after));
}

// A callback supplied through the services replaces the application-wide alert, it does not add to
// it.
void PlaybackScreen::showInfo(const QString& text) {
    if (services_.info) {
        services_.info(text);
    } else {
        AppAlerts::info(text);
    }
}

void PlaybackScreen::showSuccess(const QString& text) {
    if (services_.success) {
        services_.success(text);
    } else {
        AppAlerts::success(text);
    }
}

void PlaybackScreen::addZoomAt(Duration start, Duration end) {
    if (!initialised_ || !player_) return;
    const QSizeF size = player_->value().size;
    // Comparing with > 0 inside the negation also rejects NaN sizes. An empty or reversed range is
    // ignored without an alert.
    if (!(size.width() > 0 && size.height() > 0) || !(start < end)) return;
    quorvane::ZoomRegion::Options options;
    // Following the cursor is turned off only when metadata is present and reports a device
    // capture; absent metadata leaves it on.
    options.followCursor = !(metadata_ && metadata_->isDeviceCapture());
    options.tilt = project().defaultZoomLook().tilt();
    options.movement = project().defaultZoomLook().movement();
    options.videoBounds = size;
    const quorvane::ZoomRegion region(quorvane::Rect::fromLTWH(0, 0, size.width(), size.height()), start, end - start,
                                      2.0, options);
    const double before = leftPadding();
    controller().addZoom(region, videoSize());
    capture(QStringLiteral("zoom_added"), {{"mode", "manual"}});
    alertIfPaddingGrew(before);
    zoomPreviewOverride_.reset();
    const auto count = project().timeline().activeZoomRegions().size();
    // Selects the last active region, so with three regions the index is 2. This depends on the
    // new zoom being last in that list; an empty list clears the selection.
    view_.selectedZoom = count == 0 ? std::nullopt : std::optional<int>(static_cast<int>(count) - 1);
    view_.selectedSlice.reset();
    if (hover_) hover_->seek(start);
    refreshEditedPlayhead();
    viewChanged();
}

void PlaybackScreen::addCameraAt(Duration start, Duration end) {
    if (!initialised_ || !recordingHasCamera() || !(start < end)) return;
    controller().addCameraRegion(newCameraRegion(start, end, project().timeline().activeCameraRegions()));
    const auto count = project().timeline().activeCameraRegions().size();
    view_.selectedCamera = count == 0 ? std::nullopt : std::optional<int>(static_cast<int>(count) - 1);
    // Mirrors view_.selectedCamera. The two are set and cleared together, so code that changes one
    // must change the other.
    selectedCameraRegion_ = view_.selectedCamera;
    view_.selectedZoom.reset();
    view_.selectedSlice.reset();
    if (hover_) hover_->seek(start);
    refreshEditedPlayhead();
    viewChanged();
    updateCameraBubble();
}

void PlaybackScreen::toggleKeystrokeGroup(const quorvane::KeystrokeGroup& group) {
    const auto& settings = project().keystrokeOverlay();
    const auto next = toggledDisabledKeys(keystrokes_, group, settings.disabledKeys());
    // An empty result means the toggle changes nothing, so no new overlay settings are written.
    if (!next) return;
    controller().setKeystrokeOverlay(settings.copyWith({.disabledKeys = *next}));
}

void PlaybackScreen::changeZoom(int index, const quorvane::ZoomRegion& region) {
    // The preview override is dropped first, so that it cannot hide the region about to be stored.
    zoomPreviewOverride_.reset();
    const double before = leftPadding();
    controller().updateZoomAt(index, region, videoSize());
    alertIfPaddingGrew(before);
    syncCanvasConfig();
}

void PlaybackScreen::applyLookToAllZooms(const quorvane::ZoomLook& look) {
    zoomPreviewOverride_.reset();
    const double before = leftPadding();
    controller().applyLookToAllZooms(look, videoSize());
    alertIfPaddingGrew(before);
    showSuccess(appliedToZoomsAlert(project().timeline().activeZoomRegions().size()));
}

void PlaybackScreen::revealZoomEffect(int index) {
    // Seeking is skipped during playback, which would otherwise jump.
    if (!initialised_ || !player_ || player_->value().isPlaying) return;
    const auto& regions = project().timeline().activeZoomRegions();
    if (!validIndex(index, regions.size())) return;
    const double scale =
        project().screenAnimationConfig().style() == quorvane::ScreenAnimationStyle::focused ? 0.5 : 1.7;
    const auto target = revealTarget(regions[static_cast<std::size_t>(index)], player_->value().position, scale);
    if (target) fire(player_->seekTo(*target));
}

// Shows the rectangle through the override alone and leaves the project untouched until
// placementCommit. Cursor following is switched off so that the zoom holds the placed rectangle.
void PlaybackScreen::placementPreview(const quorvane::Rect& rect) {
    const auto& regions = project().timeline().activeZoomRegions();
    const auto i = validIndex(view_.selectedZoom, regions.size());
    if (!i) return;
    setZoomPreviewOverride(regions[static_cast<std::size_t>(*i)].copyWith({.rect = rect, .followCursor = false}));
}

void PlaybackScreen::placementCommit(const quorvane::Rect& rect) {
    const auto& regions = project().timeline().activeZoomRegions();
    if (const auto i = validIndex(view_.selectedZoom, regions.size())) {
        controller().updateZoomAt(*i, regions[static_cast<std::size_t>(*i)].copyWith({.rect = rect, .followCursor = false}),
                                  videoSize());
    }
    // Cleared after the update, so the preview stands until the project holds the new rectangle.
    // It is cleared even when no valid zoom is selected.
    setZoomPreviewOverride(std::nullopt);
}

void PlaybackScreen::removeAllZooms() {
    controller().replaceZoomRegions({});
    // The selection must be tested before the next line clears it, or the override would never be
    // dropped here.
    if (view_.selectedZoom) zoomPreviewOverride_.reset();
    view_.selectedZoom.reset();
    viewChanged();
    showSuccess(QStringLiteral("All zoom ranges removed"));
}

void PlaybackScreen::restoreDefaultZooms() {
    // Without a player the detector is given a zero duration.
    const Duration duration = player_ ? player_->value().duration : Duration(0);
    auto regions = quorvane::AutoZoomDetector().detect(cursor_, project().defaultZoomLook(), duration, videoSize());
    // Counted before the move below, after which the vector's size can no longer be relied on.
    const std::size_t count = regions.size();
    const double before = leftPadding();
    controller().replaceZoomRegions(std::move(regions), videoSize());
    if (view_.selectedZoom) zoomPreviewOverride_.reset();
    view_.selectedZoom.reset();
    alertIfPaddingGrew(before);
    viewChanged();
    showSuccess(restoredZoomsAlert(count));
}

void PlaybackScreen::capture(const QString& event, const quorvane::Json& properties) {
    const auto& c = services_.container;
    if (!c || !c->has(analyticsServiceProvider)) return;
    try {
        // The service lookup sits inside the try as well, so a failure while creating the service
        // is swallowed like one while sending.
        c->read(analyticsServiceProvider)->capture(event, properties);
    } catch (const std::exception&) {
        // Usage events never stop an edit.
    }
}

}  // namespace vantlo
