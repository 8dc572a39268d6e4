/*
 * Brings a stored project document up to the current schema by running a chain of steps, each of
 * which turns one version into the next. The document is first checked for shape and depth, then
 * its stored version picks the first step, and each step's result is moved into the following one.
 * The step table is indexed by the version a step starts from, so its order is part of the logic.
 * Steps rely on what earlier ones left behind, and a legacy value they cannot interpret either
 * throws or falls back to a default, depending on the step.
 */
#include "quorvane_engine/models/editor_project_migration.h"

#include "quorvane_engine/utils/json_util.h"

#include <cmath>
#include <string>

#include "quorvane_engine/models/json_read.h"

namespace quorvane {

namespace {

// The version a step writes, always as a JSON integer. Steps take the document by value
// and change it in place: a large project is never held twice.
Json bumped(Json document, int version) {
    // Adds the key when the document has none, so an unversioned project carries a version from
    // here on.
    document["schemaVersion"] = version;
    return document;
}

// For schema changes that need no rewriting of stored data; the recording duration is ignored.
EditorProjectMigrationStep versionOnly(int version) {
    return [version](Json document, Duration) { return bumped(std::move(document), version); };
}

// Callers put the parent's path in front of the key, giving for example "audioMix.micMuted is not
// a boolean".
[[noreturn]] void typeError(const std::string& what) {
    throw MigrationTypeError("EditorProjectState migration: " + what);
}

// A legacy number: none when absent or null, a type error when of another type.
std::optional<double> legacyNumber(const Json& object, const char* key, const std::string& where) {
    const Json* v = json::field(object, key);
    if (v == nullptr || v->is_null()) {
        return std::nullopt;
    }
    if (!v->is_number()) {
        typeError(where + key + " is not a number");
    }
    return v->get<double>();
}

std::optional<std::int64_t> legacyInteger(const Json& object, const char* key, const std::string& where) {
    const Json* v = json::field(object, key);
    if (v == nullptr || v->is_null()) {
        return std::nullopt;
    }
    if (!v->is_number()) {
        typeError(where + key + " is not a number");
    }
    return json::asTruncatedInt(v);
}

// Strict about the type: a stored 0 or 1 is an error, not false or true.
std::optional<bool> legacyBool(const Json& object, const char* key, const std::string& where) {
    const Json* v = json::field(object, key);
    if (v == nullptr || v->is_null()) {
        return std::nullopt;
    }
    if (!v->is_boolean()) {
        typeError(where + key + " is not a boolean");
    }
    return v->get<bool>();
}

// 2 -> 3: the zoom regions move into the first zoom track of a timeline. A timeline that
// already exists is kept: replacing it would drop every clip and track it holds.
Json zoomRegionsIntoTimeline(Json document, Duration) {
    Json out = bumped(std::move(document), 3);
    // The key goes away whatever it holds; anything but an array counts as no regions. The array
    // is moved out before the erase, which would destroy it.
    Json regions = Json::array();
    if (const auto it = out.find("zoomRegions"); it != out.end()) {
        if (it->is_array()) {
            regions = std::move(*it);
        }
        out.erase(it);
    }
    // With regions A and B and no timeline, the result is {"zoomTracks": [{"regions": [A, B]}]}. A
    // timeline that is null or not an object is replaced as well, unlike in the later steps, which
    // may throw on one.
    const Json* timeline = json::field(out, "timeline");
    if (timeline == nullptr || !timeline->is_object()) {
        Json track = Json::object();
        track["regions"] = std::move(regions);
        Json built = Json::object();
        built["zoomTracks"] = Json::array({std::move(track)});
        out["timeline"] = std::move(built);
    }
    return out;
}

// 6 -> 7: the project-wide speed, fades and audio mix become the first clip's own.
Json projectSettingsIntoClip(Json out, Duration recordingDuration) {
    // The old settings are read into plain values before their keys are erased below. A wrong type
    // throws, while null counts as absent.
    const Json& document = out;
    const std::optional<double> speed = legacyNumber(document, "playbackSpeed", "");
    const std::optional<std::int64_t> fadeIn = legacyInteger(document, "fadeInMicros", "");
    const std::optional<std::int64_t> fadeOut = legacyInteger(document, "fadeOutMicros", "");
    Json mix = Json::object();
    // The key is looked up first because operator[] on a mutable object would insert a null for a
    // missing one.
    if (Json* m = json::field(out, "audioMix") ? &out["audioMix"] : nullptr; m != nullptr && !m->is_null()) {
        if (!m->is_object()) {
            typeError("audioMix is not an object");
        }
        mix = std::move(*m);
    }
    // An existing timeline is taken over whole, so zoom tracks placed there by the 2 -> 3 step
    // survive; absent or null starts an empty one.
    Json timeline = Json::object();
    if (Json* t = json::field(out, "timeline") ? &out["timeline"] : nullptr; t != nullptr && !t->is_null()) {
        if (!t->is_object()) {
            typeError("timeline is not an object");
        }
        timeline = std::move(*t);
    }
    for (const char* key : {"playbackSpeed", "fadeInMicros", "fadeOutMicros", "audioMix"}) {
        out.erase(key);
    }

    // The clip spans the entire recording, from 0 to its duration. Absent settings become neutral
    // ones: speed 1.0, no fades, both gains at 100 percent and nothing muted.
    Json clip = Json::object();
    clip["cutStartMicros"] = 0;
    clip["cutEndMicros"] = recordingDuration.count();
    clip["playbackSpeed"] = json::realValue(speed.value_or(1.0));
    clip["fadeInMicros"] = fadeIn.value_or(0);
    clip["fadeOutMicros"] = fadeOut.value_or(0);
    clip["micGainPercent"] = legacyInteger(mix, "micGainPercent", "audioMix.").value_or(100);
    clip["micMuted"] = legacyBool(mix, "micMuted", "audioMix.").value_or(false);
    clip["systemGainPercent"] = legacyInteger(mix, "systemGainPercent", "audioMix.").value_or(100);
    clip["systemMuted"] = legacyBool(mix, "systemMuted", "audioMix.").value_or(false);
    clip["hideCursor"] = false;
    clip["disableSmoothMouse"] = false;

    // Replaces any clips already in the timeline: from here on the list holds just this one clip.
    timeline["clips"] = Json::array({std::move(clip)});
    out["timeline"] = std::move(timeline);
    out["schemaVersion"] = 7;
    return out;
}

// 7 -> 8: a clip's single span becomes its cut span and its trim span.
Json spansIntoCutAndTrim(Json document, Duration) {
    Json out = bumped(std::move(document), 8);
    const auto t = out.find("timeline");
    if (t == out.end()) {
        return out;
    }
    // Null too: step 6 always leaves an object here, so a null timeline at schema 7 is a
    // damaged file, and reading it as "no clips" would open an empty edit.
    if (!t->is_object()) {
        typeError("timeline is not an object");
    }
    const auto clips = t->find("clips");
    if (clips == t->end() || !clips->is_array()) {
        return out;
    }
    Json kept = Json::array();
    for (Json& entry : *clips) {
        if (!entry.is_object()) {
            continue;
        }
        Json clip = std::move(entry);
        // These pointers refer into the clip and dangle once the keys are erased, so both numbers
        // are copied out first.
        const Json* start = json::field(clip, "startMicros");
        const Json* end = json::field(clip, "endMicros");
        const bool both = start != nullptr && end != nullptr && start->is_number() && end->is_number();
        const auto startMicros = both ? json::asTruncatedInt(start) : std::nullopt;
        const auto endMicros = both ? json::asTruncatedInt(end) : std::nullopt;
        clip.erase("startMicros");
        clip.erase("endMicros");
        // Both ends are needed; with one missing or not a number, neither span is written, though
        // the old keys are still gone. A clip from 2000000 to 5000000 gets exactly that range as
        // cut and as trim. A clip made by the 6 -> 7 step has no old keys and passes with its cut
        // span unchanged.
        if (startMicros && endMicros) {
            clip["cutStartMicros"] = *startMicros;
            clip["trimStartMicros"] = *startMicros;
            clip["cutEndMicros"] = *endMicros;
            clip["trimEndMicros"] = *endMicros;
        }
        // Entries that are not objects were skipped above and so drop out; the rest keep their
        // order and their other keys.
        kept.push_back(std::move(clip));
    }
    *clips = std::move(kept);
    return out;
}

// 10 -> 11: follow durations move to the new time base of the follow spring.
Json rescaleFollowDurations(Json document, Duration) {
    constexpr double followScale = 2.371932259195289;
    constexpr double formerDefaultMicros = 850000;
    // The version is raised together with the scaling, and that keeps the step from running again
    // on a saved result, which would stretch the durations twice.
    Json out = bumped(std::move(document), 11);
    const auto t = out.find("timeline");
    if (t == out.end() || !t->is_object()) {
        return out;
    }
    const auto tracks = t->find("zoomTracks");
    if (tracks == t->end() || !tracks->is_array()) {
        return out;
    }
    // Malformed tracks and regions are passed over but stay in the document, unlike the clips of
    // the 7 -> 8 step.
    for (Json& track : *tracks) {
        if (!track.is_object()) {
            continue;
        }
        const auto regions = track.find("regions");
        if (regions == track.end() || !regions->is_array()) {
            continue;
        }
        for (Json& region : *regions) {
            if (!region.is_object()) {
                continue;
            }
            // A region without a usable duration gets the former default, scaled and written out:
            // 850000 becomes 2016142. A stored 1000000 becomes 2371932.
            const double f = json::real(region, "followDurationMicros").value_or(formerDefaultMicros);
            region["followDurationMicros"] = roundHalfAwayFromZero(f * followScale);
        }
    }
    return out;
}

}  // namespace

std::optional<std::int64_t> storedEditorProjectSchemaVersion(const Json& document) {
    const Json* v = json::field(document, "schemaVersion");
    if (v == nullptr || !v->is_number()) {
        return std::nullopt;
    }
    // Tested before the signed case because is_number_integer is also true for unsigned values,
    // and one above INT64_MAX would turn negative there. Clamped instead, it counts as newer than
    // the current schema, so no step runs.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) {
        const auto i = v->get<std::int64_t>();
        return i < 0 ? std::nullopt : std::optional<std::int64_t>(i);
    }
    // Some writers emit 13.0 for 13; reading that as "no version" would rerun every step
    // and rebuild the document from scratch.
    const double d = v->get<double>();
    // 13.0 passes as 13, while 13.5, a negative or a non-finite number counts as no version.
    if (!std::isfinite(d) || d < 0 || d != std::trunc(d)) {
        return std::nullopt;
    }
    return json::asTruncatedInt(v);
}

// Entry i leads from version i to i + 1, so a new step belongs at the end, and inserting or
// removing one would shift those after it. The first entry leaves schemaVersion alone, which is
// harmless because the loop counts versions itself and the next step writes 2.
const std::vector<EditorProjectMigrationStep>& editorProjectSchemaMigrations() {
    static const std::vector<EditorProjectMigrationStep> steps{
        [](Json document, Duration) { return document; },  // 0 -> 1
        versionOnly(2),
        zoomRegionsIntoTimeline,
        versionOnly(4),
        versionOnly(5),
        versionOnly(6),
        projectSettingsIntoClip,
        spansIntoCutAndTrim,
        versionOnly(9),
        versionOnly(10),
        rescaleFollowDurations,
        versionOnly(12),
        versionOnly(13),
    };
    return steps;
}

namespace {

// Both forms check the document before anything copies it: a copy is recursive.
void checkMigratable(const Json& document) {
    // The depth test protects the recursive copy from exhausting the stack, so it has to come
    // before a caller's document is passed on by value.
    if (!document.is_object()) {
        typeError("the project is not a JSON object");
    }
    if (json::nestedDeeperThan(document, json::maxNestingDepth)) {
        typeError("values nested deeper than " + std::to_string(json::maxNestingDepth) + " levels");
    }
}

Json migrateChecked(Json current, Duration recordingDuration, const std::vector<EditorProjectMigrationStep>& steps) {
    // A document without a usable version is taken as version 1, so the 0 -> 1 entry runs only for
    // a stored 0. One at or above the current version comes back unchanged.
    const std::int64_t stored = storedEditorProjectSchemaVersion(current).value_or(1);
    for (std::int64_t v = stored; v < currentEditorProjectSchemaVersion; ++v) {
        // The stored version is never negative, so the cast to an index is sound. An empty
        // function in the table is reported like a missing entry, before it could be called.
        if (v >= static_cast<std::int64_t>(steps.size()) || !steps[static_cast<std::size_t>(v)]) {
            const std::string from = std::to_string(v);
            const std::string to = std::to_string(v + 1);
            throw MigrationStateError("No migration step from EditorProjectState v" + from +
                                      " — _schemaMigrations is missing an entry. Add a v" + from + "→v" + to +
                                      " step or update currentSchemaVersion.");
        }
        current = steps[static_cast<std::size_t>(v)](std::move(current), recordingDuration);
    }
    return current;
}

}  // namespace

Json migrateEditorProjectJson(const Json& document, Duration recordingDuration) {
    return migrateEditorProjectJson(document, recordingDuration, editorProjectSchemaMigrations());
}

Json migrateEditorProjectJson(Json&& document, Duration recordingDuration) {
    return migrateEditorProjectJson(std::move(document), recordingDuration, editorProjectSchemaMigrations());
}

Json migrateEditorProjectJson(const Json& document, Duration recordingDuration,
                              const std::vector<EditorProjectMigrationStep>& steps) {
    // The check works on the caller's document; the copy is made only when it is passed on below,
    // and the original stays untouched.
    checkMigratable(document);
    return migrateChecked(document, recordingDuration, steps);
}

Json migrateEditorProjectJson(Json&& document, Duration recordingDuration,
                              const std::vector<EditorProjectMigrationStep>& steps) {
    // A failed check leaves the caller's document intact, since nothing has been moved yet. Once
    // the next line has moved it, a step that throws takes the document with it.
    checkMigratable(document);
    return migrateChecked(std::move(document), recordingDuration, steps);
}

}  // namespace quorvane
