#include "quorvane_engine/models/editor_project_state.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

namespace {

// A section is taken whole from its own reader or not at all.
template <typename T, typename Reader>
void readSection(const Json& document, const char* key, T& target, Reader reader) {
    const Json* v = json::field(document, key);
    if (v == nullptr || !v->is_object()) {
        return;
    }
    // The section keeps its default and nothing else of the file is affected; said aloud, since
    // the next save writes that default over what the file held.
    const auto unreadable = [key](const std::optional<QString>& error) {
        AppLogger::ui().warning(QStringLiteral("EditorProjectState: section \"%1\" unreadable, using its defaults")
                                    .arg(QString::fromUtf8(key)),
                                error);
    };
    try {
        target = reader(*v);
    } catch (const std::exception& e) {
        unreadable(QString::fromUtf8(e.what()));
    } catch (...) {
        unreadable(std::nullopt);
    }
}

void readDouble(const Json& document, const char* key, double& target) {
    if (const auto v = json::real(document, key)) {
        target = *v;
    }
}

template <typename E, std::size_t N>
void readEnum(const Json& document, const char* key, const EnumNames<E, N>& names, E& target) {
    if (const auto name = json::string(document, key)) {
        if (const auto value = names.tryFromName(*name)) {
            target = *value;
        }
    }
}

// Clamping that leaves NaN at the lower bound rather than passing it through.
double clampAmount(double v, double lo, double hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

}  // namespace

EditorProjectState::EditorProjectState() : EditorProjectState(Fields{}) {}

EditorProjectState::EditorProjectState(Fields fields) : f_(std::move(fields)) {}

EditorProjectState EditorProjectState::copyWith(const Changes& c) const {
    Fields f = f_;
    if (c.timeline) {
        f.timeline = *c.timeline;
    } else {
        if (c.zoomRegions) {
            std::vector<ZoomTrack> tracks = f.timeline.zoomTracks();
            if (tracks.empty()) {
                tracks.emplace_back(*c.zoomRegions);
            } else {
                tracks.front() = ZoomTrack(*c.zoomRegions);
            }
            f.timeline = f.timeline.copyWith({.zoomTracks = std::move(tracks)});
        }
        if (c.cameraRegions) {
            std::vector<CameraTrack> tracks = f.timeline.cameraTracks();
            if (tracks.empty()) {
                tracks.emplace_back(*c.cameraRegions);
            } else {
                tracks.front() = CameraTrack(*c.cameraRegions);
            }
            f.timeline = f.timeline.copyWith({.cameraTracks = std::move(tracks)});
        }
        if (c.captionSegments || c.captionSource) {
            std::vector<CaptionTrack> tracks = f.timeline.captionTracks();
            if (tracks.empty()) {
                tracks.emplace_back(c.captionSegments.value_or(std::vector<CaptionSegment>{}),
                                    c.captionSource.value_or(CaptionAudioSource::mixed));
            } else {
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
    if (const auto version = storedEditorProjectSchemaVersion(json); version && *version > currentSchemaVersion) {
        throw FormatException("EditorProjectState: schemaVersion " + json.at("schemaVersion").dump() +
                              " is newer than this build supports (" + std::to_string(currentSchemaVersion) + ")");
    }
    // A current document is read in place; only an older one is copied by the migration.
    Json migrated;
    const bool current = storedEditorProjectSchemaVersion(json) == currentSchemaVersion;
    if (current) {
        if (json::nestedDeeperThan(json, json::maxNestingDepth)) {
            throw FormatException("EditorProjectState: values nested deeper than " +
                                  std::to_string(json::maxNestingDepth) + " levels");
        }
    } else {
        migrated = migrateEditorProjectJson(json, recordingDuration);
    }
    const Json& doc = current ? json : migrated;

    Fields f;
    readSection(doc, "timeline", f.timeline, [](const Json& j) { return Timeline::fromJson(j); });
    readSection(doc, "screenAnimationConfig", f.screenAnimationConfig,
                [](const Json& j) { return ScreenAnimationConfig::fromJson(j); });
    readSection(doc, "cursorAnimationConfig", f.cursorAnimationConfig,
                [](const Json& j) { return CursorAnimationConfig::fromJson(j); });
    readDouble(doc, "cursorSize", f.cursorSize);
    readEnum(doc, "cursorStyle", cursorStyleNames, f.cursorStyle);
    readEnum(doc, "cursorClickEffect", cursorClickEffectNames, f.cursorClickEffect);
    if (const auto hide = json::boolean(doc, "hideCursorOverlay")) {
        f.hideCursorOverlay = *hide;
    }
    readDouble(doc, "motionBlur", f.motionBlur);
    readDouble(doc, "cursorMovementBlur", f.cursorMovementBlur);
    readDouble(doc, "screenMovementBlur", f.screenMovementBlur);
    readDouble(doc, "screenZoomBlur", f.screenZoomBlur);
    readDouble(doc, "cursorShadow", f.cursorShadow);
    f.motionBlur = clampAmount(f.motionBlur, 0.0, 0.5);
    f.cursorMovementBlur = clampAmount(f.cursorMovementBlur, 0.0, 1.0);
    f.screenMovementBlur = clampAmount(f.screenMovementBlur, 0.0, 1.0);
    f.screenZoomBlur = clampAmount(f.screenZoomBlur, 0.0, 1.0);
    readSection(doc, "clickSpring", f.clickSpring, [](const Json& j) { return ClickSpring::fromJson(j); });
    if (const auto delay = json::strictInt(doc, "cursorDelayMicros")) {
        f.cursorDelay = Duration(*delay);
    }
    readSection(doc, "windowFrame", f.windowFrame, [](const Json& j) { return WindowFrame::fromJson(j); });
    readSection(doc, "cursorPostProcess", f.cursorPostProcess,
                [](const Json& j) { return CursorPostProcess::fromJson(j); });
    readEnum(doc, "outputAspect", outputAspectNames, f.outputAspect);
    {
        const auto scale = json::finiteReal(doc, "timelineScale");
        f.timelineScale = scale && *scale >= 1.0 && *scale <= 8.0 ? *scale : 1.0;
    }
    readSection(doc, "keystrokeOverlay", f.keystrokeOverlay,
                [](const Json& j) { return KeystrokeOverlaySettings::fromJson(j); });
    readSection(doc, "cameraSettings", f.cameraSettings, [](const Json& j) { return CameraSettings::fromJson(j); });
    readSection(doc, "captionStyle", f.captionStyle, [](const Json& j) { return CaptionStyle::fromJson(j); });
    readSection(doc, "defaultZoomLook", f.defaultZoomLook, [](const Json& j) { return ZoomLook::fromJson(j); });
    return EditorProjectState(std::move(f));
}

Json EditorProjectState::toJson() const {
    Json j = Json::object();
    j["schemaVersion"] = currentSchemaVersion;
    j["timeline"] = f_.timeline.toJson();
    j["screenAnimationConfig"] = f_.screenAnimationConfig.toJson();
    j["cursorAnimationConfig"] = f_.cursorAnimationConfig.toJson();
    j["cursorSize"] = json::realValue(f_.cursorSize);
    j["cursorStyle"] = cursorStyleNames.nameString(f_.cursorStyle);
    j["cursorClickEffect"] = cursorClickEffectNames.nameString(f_.cursorClickEffect);
    j["hideCursorOverlay"] = f_.hideCursorOverlay;
    j["motionBlur"] = json::realValue(f_.motionBlur);
    j["cursorMovementBlur"] = json::realValue(f_.cursorMovementBlur);
    j["screenMovementBlur"] = json::realValue(f_.screenMovementBlur);
    j["screenZoomBlur"] = json::realValue(f_.screenZoomBlur);
    j["cursorShadow"] = json::realValue(f_.cursorShadow);
    j["clickSpring"] = f_.clickSpring.toJson();
    j["cursorDelayMicros"] = f_.cursorDelay.count();
    j["windowFrame"] = f_.windowFrame.toJson();
    j["cursorPostProcess"] = f_.cursorPostProcess.toJson();
    j["outputAspect"] = outputAspectNames.nameString(f_.outputAspect);
    j["timelineScale"] = json::realValue(f_.timelineScale);
    j["keystrokeOverlay"] = f_.keystrokeOverlay.toJson();
    j["cameraSettings"] = f_.cameraSettings.toJson();
    j["captionStyle"] = f_.captionStyle.toJson();
    j["defaultZoomLook"] = f_.defaultZoomLook.toJson();
    return j;
}

std::vector<ZoomRegion> EditorProjectState::zoomRegions() const { return f_.timeline.activeZoomRegions(); }

std::vector<CameraRegion> EditorProjectState::cameraRegions() const { return f_.timeline.activeCameraRegions(); }

std::vector<CaptionSegment> EditorProjectState::captions() const { return f_.timeline.activeCaptions(); }

std::optional<CaptionAudioSource> EditorProjectState::captionSource() const {
    const auto track = f_.timeline.activeCaptionTrack();
    if (!track) {
        return std::nullopt;
    }
    return track->source();
}

bool EditorProjectState::operator==(const EditorProjectState& o) const {
    const Fields& a = f_;
    const Fields& b = o.f_;
    return a.timeline == b.timeline && a.screenAnimationConfig == b.screenAnimationConfig &&
           a.cursorAnimationConfig == b.cursorAnimationConfig && a.cursorSize == b.cursorSize &&
           a.cursorStyle == b.cursorStyle && a.cursorClickEffect == b.cursorClickEffect &&
           a.hideCursorOverlay == b.hideCursorOverlay && a.motionBlur == b.motionBlur &&
           a.cursorMovementBlur == b.cursorMovementBlur && a.screenMovementBlur == b.screenMovementBlur &&
           a.screenZoomBlur == b.screenZoomBlur && a.cursorShadow == b.cursorShadow &&
           a.clickSpring == b.clickSpring && a.cursorDelay == b.cursorDelay && a.windowFrame == b.windowFrame &&
           a.cursorPostProcess == b.cursorPostProcess && a.outputAspect == b.outputAspect &&
           a.timelineScale == b.timelineScale && a.keystrokeOverlay == b.keystrokeOverlay &&
           a.cameraSettings == b.cameraSettings && a.captionStyle == b.captionStyle &&
           a.defaultZoomLook == b.defaultZoomLook;
}

}  // namespace quorvane

std::size_t std::hash<quorvane::EditorProjectState>::operator()(const quorvane::EditorProjectState& s) const noexcept {
    using quorvane::hashValues;
    // 0.0 and -0.0 are equal, so they must hash alike.
    auto real = [](double v) { return v == 0.0 ? 0.0 : v; };
    return hashValues(s.timeline(), s.screenAnimationConfig(), s.cursorAnimationConfig(), real(s.cursorSize()),
                      static_cast<int>(s.cursorStyle()), static_cast<int>(s.cursorClickEffect()),
                      s.hideCursorOverlay(), real(s.motionBlur()), real(s.cursorMovementBlur()),
                      real(s.screenMovementBlur()), real(s.screenZoomBlur()), real(s.cursorShadow()), s.clickSpring(),
                      s.cursorDelay().count(), s.windowFrame(), s.cursorPostProcess(),
                      static_cast<int>(s.outputAspect()), real(s.timelineScale()), s.keystrokeOverlay(),
                      s.cameraSettings(), s.captionStyle(), s.defaultZoomLook());
}
