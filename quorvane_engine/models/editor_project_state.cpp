/*
 * Holds one recording's edit as an immutable value and moves it to and from project JSON. Reading
 * refuses a schema that is too new, migrates an older document, then fills a Fields struct whose
 * defaults stand wherever a section can't be used. Edits copy the Fields, change the copy and
 * build a new state from it, so the object they were called on stays as it was. Equality and
 * hashing leave out the pending scale anchor, and toJson does not write it either.
 */
#include "quorvane_engine/models/editor_project_state.h"

#include "quorvane_engine/utils/json_util.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

namespace {

// The look keys in the order project files have always held them, timelineScale coming
// after outputAspect; look keys not named here follow in field order.
constexpr const char* lookKeysBeforeTimelineScale[] = {
    "screenAnimationConfig", "cursorAnimationConfig", "cursorSize",         "cursorStyle",
    "cursorClickEffect",     "hideCursorOverlay",     "motionBlur",         "cursorMovementBlur",
    "screenMovementBlur",    "screenZoomBlur",        "cursorShadow",       "clickSpring",
    "cursorDelayMicros",     "windowFrame",           "cursorPostProcess",  "outputAspect",
};

}  // namespace

EditorProjectState::EditorProjectState() : EditorProjectState(Fields{}) {}

// Stores the fields as given, without checks. The range of timelineScale is applied in fromJson,
// where a file is read.
EditorProjectState::EditorProjectState(Fields fields) : f_(std::move(fields)) {}

// Starts from a copy of the present fields and overwrites those whose optional is set. A look
// setting without a line of its own below can't be changed through Changes.
EditorProjectState EditorProjectState::copyWith(const Changes& c) const {
    Fields f = f_;
    if (c.timeline) {
        f.timeline = *c.timeline;
    } else {
        if (c.zoomRegions) {
            std::vector<ZoomTrack> tracks = f.timeline.zoomTracks();
            if (tracks.empty()) {
                // With no track to rewrite, one is made. Otherwise the front track is replaced and
                // the tracks behind it stay.
                tracks.emplace_back(*c.zoomRegions);
            } else {
                tracks.front() = ZoomTrack(*c.zoomRegions);
            }
            f.timeline = f.timeline.copyWith({.zoomTracks = std::move(tracks)});
        }
        // Reads f.timeline rather than f_.timeline, so a zoom change made just above is kept when
        // both are given.
        if (c.cameraRegions) {
            std::vector<CameraTrack> tracks = f.timeline.cameraTracks();
            if (tracks.empty()) {
                tracks.emplace_back(*c.cameraRegions);
            } else {
                tracks.front() = CameraTrack(*c.cameraRegions);
            }
            f.timeline = f.timeline.copyWith({.cameraTracks = std::move(tracks)});
        }
        // Either half is enough to get here. With no caption track, a source alone makes a track
        // without segments, and segments alone make one with the mixed source.
        if (c.captionSegments || c.captionSource) {
            std::vector<CaptionTrack> tracks = f.timeline.captionTracks();
            if (tracks.empty()) {
                tracks.emplace_back(c.captionSegments.value_or(std::vector<CaptionSegment>{}),
                                    c.captionSource.value_or(CaptionAudioSource::mixed));
            } else {
                // Unlike the zoom and camera tracks, the front track is edited rather than
                // rebuilt, with both optionals handed on as they are.
                tracks.front() = tracks.front().copyWith({.segments = c.captionSegments, .source = c.captionSource});
            }
            f.timeline = f.timeline.copyWith({.captionTracks = std::move(tracks)});
        }
    }
    if (c.screenAnimationConfig) f.screenAnimationConfig = *c.screenAnimationConfig;
    if (c.cursorAnimationConfig) f.cursorAnimationConfig = *c.cursorAnimationConfig;
    if (c.cursorSize) f.cursorSize = *c.cursorSize;
    if (c.cursorStyle) f.cursorStyle = *c.cursorStyle;
    if (c.cursorClickEffect) f.cursorClickEffect = *c.cursorClickEffect;
    if (c.hideCursorOverlay) f.hideCursorOverlay = *c.hideCursorOverlay;
    if (c.motionBlur) f.motionBlur = *c.motionBlur;
    if (c.cursorMovementBlur) f.cursorMovementBlur = *c.cursorMovementBlur;
    if (c.screenMovementBlur) f.screenMovementBlur = *c.screenMovementBlur;
    if (c.screenZoomBlur) f.screenZoomBlur = *c.screenZoomBlur;
    if (c.cursorShadow) f.cursorShadow = *c.cursorShadow;
    if (c.clickSpring) f.clickSpring = *c.clickSpring;
    if (c.cursorDelay) f.cursorDelay = *c.cursorDelay;
    if (c.windowFrame) f.windowFrame = *c.windowFrame;
    if (c.cursorPostProcess) f.cursorPostProcess = *c.cursorPostProcess;
    if (c.outputAspect) f.outputAspect = *c.outputAspect;
    if (c.timelineScale) f.timelineScale = *c.timelineScale;
    // An empty pendingScaleAnchor means "unchanged", so dropping the anchor needs its own flag.
    // The flag wins when both are given.
    if (c.clearPendingScaleAnchor) {
        f.pendingScaleAnchor.reset();
    } else if (c.pendingScaleAnchor) {
        f.pendingScaleAnchor = c.pendingScaleAnchor;
    }
    if (c.keystrokeOverlay) f.keystrokeOverlay = *c.keystrokeOverlay;
    if (c.cameraSettings) f.cameraSettings = *c.cameraSettings;
    if (c.captionStyle) f.captionStyle = *c.captionStyle;
    if (c.defaultZoomLook) f.defaultZoomLook = *c.defaultZoomLook;
    return EditorProjectState(std::move(f));
}

EditorProjectState EditorProjectState::fromJson(const Json& json, Duration recordingDuration) {
    // Checked before anything else is read, so a newer file is refused whole instead of being read
    // in part. The message dumps the stored value as written: 14.0 counts as 14 but is shown as
    // 14.0.
    if (const auto version = storedEditorProjectSchemaVersion(json); version && *version > currentSchemaVersion) {
        throw FormatException("EditorProjectState: schemaVersion " + json.at("schemaVersion").dump() +
                              " is newer than this build supports (" + std::to_string(currentSchemaVersion) + ")");
    }
    // A current document is read in place; only an older one is copied by the migration.
    Json migrated;
    // An empty optional is unequal to any number, so a document without a usable version goes to
    // the migration, as version 12 does. Versions above the current one have already thrown.
    const bool current = storedEditorProjectSchemaVersion(json) == currentSchemaVersion;
    if (current) {
        // The migration does its own depth check, which a current document skips.
        if (json::nestedDeeperThan(json, json::maxNestingDepth)) {
            throw FormatException("EditorProjectState: values nested deeper than " +
                                  std::to_string(json::maxNestingDepth) + " levels");
        }
    } else {
        migrated = migrateEditorProjectJson(json, recordingDuration);
    }
    // Both operands are lvalues, so this binds without a copy. migrated is declared outside the
    // branch because doc refers to it until the end.
    const Json& doc = current ? json : migrated;

    Fields f;
    if (const Json* timeline = json::field(doc, "timeline"); timeline != nullptr && timeline->is_object()) {
        // Taken whole or not at all; said aloud, since the next save writes the default over
        // what the file held.
        const auto unreadable = [](const std::optional<QString>& error) {
            AppLogger::ui().warning(
                QStringLiteral("EditorProjectState: section \"timeline\" unreadable, using its defaults"), error);
        };
        try {
            // If this throws, the assignment has not happened and f.timeline still holds its
            // default.
            f.timeline = Timeline::fromJson(*timeline);
        } catch (const std::exception& e) {
            unreadable(QString::fromUtf8(e.what()));
        } catch (...) {
            unreadable(std::nullopt);
        }
    }
    readLookFields(doc, f);
    {
        const auto scale = json::finiteReal(doc, "timelineScale");
        // A scale outside 1 to 8 is reset, not clamped: 8.0 is kept, but 8.5 and 0.5 both become
        // 1.0.
        f.timelineScale = scale && *scale >= 1.0 && *scale <= 8.0 ? *scale : 1.0;
    }
    return EditorProjectState(std::move(f));
}

Json EditorProjectState::toJson() const {
    Json look = lookFieldsToJson(f_);
    Json j = Json::object();
    j["schemaVersion"] = currentSchemaVersion;
    j["timeline"] = f_.timeline.toJson();
    for (const char* key : lookKeysBeforeTimelineScale) {
        // Moving the value out leaves the key in look. A listed key that lookFieldsToJson did not
        // write would be created here as null, so the list must follow the look fields.
        j[key] = std::move(look[key]);
    }
    j["timelineScale"] = json::realValue(f_.timelineScale);
    for (auto& [key, value] : look.items()) {
        // Skips the keys already placed above, whose values in look have been moved from, so they
        // don't overwrite the real ones.
        if (!j.contains(key)) j[key] = std::move(value);
    }
    return j;
}

EditorProjectState EditorProjectState::withLookFields(const LookFields& look) const {
    Fields f = f_;
    // Assigns just the LookFields base part of f, so a setting added to LookFields is carried over
    // without a change here.
    static_cast<LookFields&>(f) = look;
    return EditorProjectState(std::move(f));
}

// Returns a new vector on each call, as do the next two getters. Take begin and end from one
// stored result, not from two calls.
std::vector<ZoomRegion> EditorProjectState::zoomRegions() const { return f_.timeline.activeZoomRegions(); }

std::vector<CameraRegion> EditorProjectState::cameraRegions() const { return f_.timeline.activeCameraRegions(); }

std::vector<CaptionSegment> EditorProjectState::captions() const { return f_.timeline.activeCaptions(); }

std::optional<CaptionAudioSource> EditorProjectState::captionSource() const {
    const auto track = f_.timeline.activeCaptionTrack();
    // No caption track gives no source, which differs from a track whose source is mixed.
    if (!track) {
        return std::nullopt;
    }
    return track->source();
}

bool EditorProjectState::operator==(const EditorProjectState& o) const {
    // A field added to LookFields is covered by look(), but one added to Fields must be named here
    // and, if it is hashed, in std::hash below.
    return f_.timeline == o.f_.timeline && f_.timelineScale == o.f_.timelineScale && look() == o.look();
}

}  // namespace quorvane

std::size_t std::hash<quorvane::EditorProjectState>::operator()(const quorvane::EditorProjectState& s) const noexcept {
    // 0.0 and -0.0 are equal, so they must hash alike.
    const double scale = s.timelineScale() == 0.0 ? 0.0 : s.timelineScale();
    return quorvane::hashValues(s.timeline(), quorvane::hashLookFields(s.look()), scale);
}
