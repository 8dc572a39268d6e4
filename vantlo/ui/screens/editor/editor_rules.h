#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QSizeF>
#include <QString>

#include "quorvane_engine/models/camera_region.h"
#include "quorvane_engine/models/keystroke_group.h"
#include "quorvane_engine/models/keystroke_recording.h"
#include "quorvane_engine/models/zoom_region.h"
#include "quorvane_engine/utils/duration.h"
#include "vantlo/ui/widgets/inspector/inspector_types.h"

namespace vantlo::editor {

using quorvane::Duration;

// What the inspector shows when nothing is selected: the panel's own tabs.
using InspectorTabId = vantlo::InspectorTab;

// The view state the editor keeps beside the project: never saved, fresh with every screen.
struct EditorViewState {
    std::optional<int> selectedZoom;
    std::optional<int> selectedSlice;
    std::optional<int> selectedCamera;
    bool musicSelected = false;
    InspectorTabId inspectorTab = InspectorTabId::background;
    bool cutMode = false;
    bool playheadFlash = false;
    std::optional<Duration> snapFlashTime;
    bool previewMode = false;
    bool sidebarVisible = true;
    bool timelineVisible = true;
    bool exporting = false;

    bool operator==(const EditorViewState&) const = default;
};

// What the inspector shows, derived from the three indexes: slice before camera before zoom.
struct EditorSelection {
    enum class Kind { none, slice, camera, zoom };
    Kind kind = Kind::none;
    int index = 0;
    bool operator==(const EditorSelection&) const = default;
};
EditorSelection derivedSelection(const EditorViewState& s);

// The selection events. Each returns whether the zoom preview override is to be cleared.
bool tapSeek(EditorViewState& s);
bool selectZoom(EditorViewState& s, std::optional<int> i);
void selectSlice(EditorViewState& s, std::optional<int> i);
void selectCamera(EditorViewState& s, std::optional<int> i);
void selectMusic(EditorViewState& s);
// An index after the entry at `removed` went: cleared when it was that one, one less when after it.
std::optional<int> shiftedAfterRemoval(std::optional<int> selected, int removed);
// The slice selection after merging seam s (slices s and s + 1 become one).
std::optional<int> shiftedAfterMerge(std::optional<int> selected, int seam);
// An index that the list no longer has counts as no selection.
std::optional<int> validIndex(std::optional<int> selected, std::size_t size);

// The first active zoom whose start lies less than 500 ms from the tapped source time.
std::optional<int> zoomMarkerHit(const std::vector<quorvane::ZoomRegion>& regions, Duration tapped);

// The source time that shows zoom i's effect in a paused preview, or none when the
// position already lies inside it. rampScale: 1.7 smooth, 0.5 focused.
std::optional<Duration> revealTarget(const quorvane::ZoomRegion& region, Duration position, double rampScale);

// disabledKeys after toggling a keystroke group; none when the group has no presses.
std::optional<std::vector<std::int64_t>> toggledDisabledKeys(const quorvane::KeystrokeRecording& keys,
                                                             const quorvane::KeystrokeGroup& group,
                                                             const std::vector<std::int64_t>& disabled);

// A new camera region over [start, end) placed as the last stored one, else bottom right.
quorvane::CameraRegion newCameraRegion(Duration start, Duration end, const std::vector<quorvane::CameraRegion>& existing);

// Texts.
// Minutes, seconds and hundredths, truncated: 59.999 s is "0:59.99".
QString preciseDuration(Duration d);
// Base name and extension of a movie path (demo.take2.mp4 → demo.take2 + .mp4).
std::pair<QString, QString> titleParts(const QString& path);
QString breathingRoomAlert(double leftPadding);
QString appliedToZoomsAlert(std::size_t count);
QString restoredZoomsAlert(std::size_t count);

// The timeline scale slider: position 0..1 for a scale (ln s / ln 8) and back (8^x).
double sliderPositionForScale(double scale);
double scaleForSliderPosition(double x);
QString scaleTooltip(double scale);
QString rateLabel(double rate);

// The timeline zoom keys: × 1.25 and ÷ 1.25, kept within 1..8.
double zoomedInScale(double scale);
double zoomedOutScale(double scale);

}  // namespace vantlo::editor
