/*
 * Holds the editor's decisions as plain functions, free of widgets and stored state: what is
 * selected, where a tap lands, which keystrokes are hidden, and how values are worded. The
 * selection functions change the EditorViewState they are given; the others compute a result from
 * their arguments alone. Picking a zoom, slice, camera or the music drops the other picks, and
 * derivedSelection then reads the outcome in a fixed order. After a list changes, the shifted and
 * valid index helpers return a corrected index, which the caller has to store back.
 */
#include "vantlo/ui/screens/editor/editor_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vantlo::editor {

EditorSelection derivedSelection(const EditorViewState& s) {
    if (s.selectedSlice) return {EditorSelection::Kind::slice, *s.selectedSlice};
    if (s.selectedCamera) return {EditorSelection::Kind::camera, *s.selectedCamera};
    if (s.selectedZoom) return {EditorSelection::Kind::zoom, *s.selectedZoom};
    return {};
}

bool tapSeek(EditorViewState& s) {
    // Read before the resets, since afterwards it would be false whatever had been selected.
    const bool hadZoom = s.selectedZoom.has_value();
    s.selectedZoom.reset();
    s.selectedSlice.reset();
    s.selectedCamera.reset();
    s.musicSelected = false;
    return hadZoom;
}

bool selectZoom(EditorViewState& s, std::optional<int> i) {
    // Compared before the assignment. Picking zoom 2 while 2 is selected gives false; going from 2
    // to none, or from none to 2, gives true.
    const bool clear = i != s.selectedZoom;
    s.selectedZoom = i;
    // Only a real pick drops the other selections; passing none clears the zoom and leaves a
    // slice, camera or music selection alone.
    if (i) {
        s.selectedSlice.reset();
        s.selectedCamera.reset();
        s.musicSelected = false;
    }
    return clear;
}

void selectSlice(EditorViewState& s, std::optional<int> i) {
    s.selectedSlice = i;
    if (i) {
        s.selectedZoom.reset();
        s.selectedCamera.reset();
        s.musicSelected = false;
    }
}

void selectCamera(EditorViewState& s, std::optional<int> i) {
    s.selectedCamera = i;
    if (i) {
        s.selectedZoom.reset();
        s.selectedSlice.reset();
        s.musicSelected = false;
    }
}

void selectMusic(EditorViewState& s) {
    s.selectedZoom.reset();
    s.selectedSlice.reset();
    s.selectedCamera.reset();
    s.musicSelected = true;
    s.inspectorTab = InspectorTabId::audio;
}

std::optional<int> shiftedAfterRemoval(std::optional<int> selected, int removed) {
    if (!selected) return std::nullopt;
    if (*selected == removed) return std::nullopt;
    if (*selected > removed) return *selected - 1;
    return selected;
}

std::optional<int> shiftedAfterMerge(std::optional<int> selected, int seam) {
    if (!selected) return std::nullopt;
    // With seam 2, slices 2 and 3 become slice 2: a selection of 3 moves to 2, 4 moves to 3, and 2
    // or lower stays.
    if (*selected == seam + 1) return seam;
    if (*selected > seam + 1) return *selected - 1;
    return selected;
}

std::optional<int> validIndex(std::optional<int> selected, std::size_t size) {
    if (!selected || *selected < 0 || static_cast<std::size_t>(*selected) >= size) return std::nullopt;
    return selected;
}

std::optional<int> zoomMarkerHit(const std::vector<quorvane::ZoomRegion>& regions, Duration tapped) {
    for (std::size_t i = 0; i < regions.size(); ++i) {
        // Counts are in microseconds. The first match in list order wins, not the nearest: with
        // starts at 1.0 s and 1.6 s, a tap at 1.4 s returns index 0.
        if (std::llabs((regions[i].startTime() - tapped).count()) < 500'000) return static_cast<int>(i);
    }
    return std::nullopt;
}

std::optional<Duration> revealTarget(const quorvane::ZoomRegion& region, Duration position, double rampScale) {
    const Duration start = region.startTime();
    // Both ends count as inside, so a playhead exactly on the region's end is not moved.
    if (start <= position && position <= start + region.duration()) return std::nullopt;
    const auto [enter, exit] = region.resolvedRampsUs(rampScale);
    const std::int64_t duration = region.duration().count();
    const std::int64_t hold = duration - enter - exit;
    // Aims 60% into the hold, past the enter ramp. A 4 s region with 1 s ramps holds for 2 s, so
    // the offset is 1 + 1.2 = 2.2 s. When the ramps leave no hold, the middle of the region is
    // used.
    const std::int64_t offset =
        hold < 1 ? duration / 2 : enter + static_cast<std::int64_t>(std::llround(0.6 * static_cast<double>(hold)));
    return start + Duration(offset);
}

std::optional<std::vector<std::int64_t>> toggledDisabledKeys(const quorvane::KeystrokeRecording& keys,
                                                             const quorvane::KeystrokeGroup& group,
                                                             const std::vector<std::int64_t>& disabled) {
    std::vector<std::int64_t> times;
    for (const auto& e : keys.events()) {
        // A press belongs to the group when its label matches and its time lies within the group,
        // both ends included.
        if (e.label() == group.label() && e.timestampMicros() >= group.startMicros() &&
            e.timestampMicros() <= group.endMicros()) {
            times.push_back(e.timestampMicros());
        }
    }
    if (times.empty()) return std::nullopt;
    std::vector<std::int64_t> next = disabled;
    // The group's start time alone decides whether it counts as hidden, even if other presses in
    // it are listed.
    const bool hidden = std::ranges::find(next, group.startMicros()) != next.end();
    if (hidden) {
        std::erase_if(next, [&](std::int64_t t) { return std::ranges::find(times, t) != times.end(); });
    } else {
        for (const auto t : times) {
            // Skips times already listed, so the list gains no duplicates. With presses at 100 and
            // 200 and only 200 disabled, just 100 is added.
            if (std::ranges::find(next, t) == next.end()) next.push_back(t);
        }
    }
    return next;
}

quorvane::CameraRegion newCameraRegion(Duration start, Duration end, const std::vector<quorvane::CameraRegion>& existing) {
    if (existing.empty()) return quorvane::CameraRegion(start, end - start, 0.82, 0.82, 0.22);
    const auto& last = existing.back();
    return quorvane::CameraRegion(start, end - start, last.centerX(), last.centerY(), last.size());
}

QString preciseDuration(Duration d) {
    // A negative duration reads as zero. 61.237 s gives "1:01.23", and minutes run on past the
    // hour, so 3600 s gives "60:00.00".
    const std::int64_t us = std::max<std::int64_t>(0, d.count());
    const std::int64_t totalMs = us / 1000;
    const std::int64_t minutes = totalMs / 60'000;
    const std::int64_t seconds = (totalMs / 1000) % 60;
    const std::int64_t hundredths = (totalMs % 1000) / 10;
    return QStringLiteral("%1:%2.%3")
        .arg(minutes)
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(hundredths, 2, 10, QLatin1Char('0'));
}

std::pair<QString, QString> titleParts(const QString& path) {
    if (path.isEmpty()) return {};
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? path : path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place is part of the name, so ".clip" has no extension.
    if (dot >= 1) return {name.left(dot), name.mid(dot)};
    return {name, QString()};
}

QString breathingRoomAlert(double leftPadding) {
    return QStringLiteral("3D zoom needs breathing room \u2014 padding set to %1px")
        .arg(QString::number(leftPadding, 'f', 0));
}

QString appliedToZoomsAlert(std::size_t count) {
    return QStringLiteral("Applied to %1 zoom%2. New zooms will use this look.")
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"));
}

QString restoredZoomsAlert(std::size_t count) {
    return QStringLiteral("Restored %1 zoom range%2 from cursor activity")
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"));
}

double sliderPositionForScale(double scale) {
    // Written as a negation so that NaN is caught as well as zero and negative scales, before the
    // logarithm.
    if (!(scale > 0)) return 0;
    // Scale 2 gives ln 2 / ln 8 = 1/3, and scaleForSliderPosition turns 1/3 back into 2. Scales
    // below 1 or above 8 stop at the ends.
    return std::clamp(std::log(scale) / std::log(8.0), 0.0, 1.0);
}

double scaleForSliderPosition(double x) { return std::pow(8.0, std::clamp(x, 0.0, 1.0)); }

QString scaleTooltip(double scale) { return QString::number(scale, 'f', 1) + QStringLiteral("\u00D7"); }

QString rateLabel(double rate) {
    // The tolerance absorbs floating-point error, so a computed 2.0000000000001 still reads "2×"
    // while 1.5 reads "1.5×".
    const bool whole = std::abs(rate - std::round(rate)) < 1e-9;
    return QString::number(rate, 'f', whole ? 0 : 1) + QStringLiteral("\u00D7");
}

double zoomedInScale(double scale) { return scale * 1.25; }
double zoomedOutScale(double scale) { return scale / 1.25; }

}  // namespace vantlo::editor
