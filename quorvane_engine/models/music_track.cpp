/*
 * Works out when a music track sounds on the timeline and moves its settings to and from JSON.
 * fromJson clamps what it reads, but the constructors and copyWith store values as given, so end()
 * and length() apply their own bounds. Equality and hashing both go through the text of toJson(),
 * so a setting left out there would stop counting in either.
 */
#include "quorvane_engine/models/music_track.h"

#include "quorvane_engine/utils/json_util.h"

#include <algorithm>

#include "quorvane_engine/models/json_read.h"

namespace quorvane {

namespace {

// Upper bound, 24 hours, for the times read from a file.
constexpr double maxSeconds = 86400.0;

Json realOrNull(const std::optional<double>& v) { return v ? json::realValue(*v) : Json(nullptr); }

}  // namespace

MusicTrack::MusicTrack(std::string path, std::string name) : MusicTrack(std::move(path), std::move(name), Options{}) {}

MusicTrack::MusicTrack(std::string path, std::string name, const Options& options)
    : path_(std::move(path)), name_(std::move(name)), o_(options) {}

// With trimStart 20 and sourceDuration 10, both bounds become 20, so the result is 20 and
// segmentDuration() is 0 rather than negative.
double MusicTrack::end() const {
    const double e = o_.trimEnd.value_or(o_.sourceDuration);
    // Not std::clamp: a caller's copyWith may leave trimStart above sourceDuration.
    return std::min(std::max(e, o_.trimStart), std::max(o_.sourceDuration, o_.trimStart));
}

// A looping track fills the timeline from start onwards, while a single pass stops after the used
// part. With a 60 s timeline, start 10 and a 30 s segment, room is 50: looping gives 50, one pass
// 30.
double MusicTrack::length(double timelineSeconds) const {
    const double room = std::max(0.0, timelineSeconds - o_.start);
    double len = o_.loop ? room : std::clamp(segmentDuration(), 0.0, room);
    // The override is a timeline position like start, and can only shorten the result: an override
    // of 25 with start 10 cuts 30 to 15.
    if (o_.endOverride) {
        len = std::min(len, std::clamp(*o_.endOverride - o_.start, 0.0, room));
    }
    return std::max(0.0, len);
}

MusicTrack MusicTrack::copyWith(const Changes& c) const {
    Options o = o_;
    o.sourceDuration = c.sourceDuration.value_or(o.sourceDuration);
    if (c.preset) {
        o.preset = c.preset;
    }
    // An empty optional in Changes means "keep", so removing a value needs its own flag, tested
    // after the assignment so that it wins.
    if (c.clearPreset) {
        o.preset.reset();
    }
    o.start = c.start.value_or(o.start);
    o.trimStart = c.trimStart.value_or(o.trimStart);
    if (c.trimEnd) {
        o.trimEnd = c.trimEnd;
    }
    if (c.clearTrimEnd) {
        o.trimEnd.reset();
    }
    if (c.endOverride) {
        o.endOverride = c.endOverride;
    }
    if (c.clearEndOverride) {
        o.endOverride.reset();
    }
    o.volume = c.volume.value_or(o.volume);
    o.muted = c.muted.value_or(o.muted);
    o.loop = c.loop.value_or(o.loop);
    o.fadeIn = c.fadeIn.value_or(o.fadeIn);
    o.fadeOut = c.fadeOut.value_or(o.fadeOut);
    o.duck = c.duck.value_or(o.duck);
    return MusicTrack(c.path.value_or(path_), c.name.value_or(name_), o);
}

Json MusicTrack::toJson() const {
    Json j = Json::object();
    j["path"] = path_;
    j["name"] = name_;
    j["sourceDuration"] = json::realValue(o_.sourceDuration);
    j["preset"] = o_.preset ? Json(*o_.preset) : Json(nullptr);
    j["start"] = json::realValue(o_.start);
    j["trimStart"] = json::realValue(o_.trimStart);
    j["trimEnd"] = realOrNull(o_.trimEnd);
    j["endOverride"] = realOrNull(o_.endOverride);
    j["volume"] = json::realValue(o_.volume);
    j["muted"] = o_.muted;
    j["loop"] = o_.loop;
    j["fadeIn"] = json::realValue(o_.fadeIn);
    j["fadeOut"] = json::realValue(o_.fadeOut);
    j["duck"] = o_.duck;
    return j;
}

MusicTrack MusicTrack::fromJson(const Json& j) {
    constexpr const char* reader = "MusicTrack.fromJson";
    std::string path = json::requireString(j, "path", reader);
    std::string name = json::requireString(j, "name", reader);
    // Yields nothing for an unusable number, which lets each caller choose its own default.
    const auto clamped = [&](const char* key, double lo, double hi) -> std::optional<double> {
        const auto v = json::finiteReal(j, key);
        return v ? std::optional<double>(std::clamp(*v, lo, hi)) : std::nullopt;
    };

    Options o;
    o.preset = json::optionalString(j, "preset", reader);
    // Read before the trims because it is their upper bound; trimStart in turn is the lower bound
    // of trimEnd.
    o.sourceDuration = clamped("sourceDuration", 0.0, maxSeconds).value_or(0.0);
    o.trimStart = clamped("trimStart", 0.0, o.sourceDuration).value_or(0.0);
    o.start = clamped("start", 0.0, maxSeconds).value_or(0.0);
    // An absent trimEnd stays unset, so end() follows sourceDuration. An unusable one becomes
    // sourceDuration, and one before trimStart is raised to it: 30 with trimStart 40 gives 40.
    if (const Json* trimEnd = json::field(j, "trimEnd"); !json::isAbsent(trimEnd)) {
        const double end = clamped("trimEnd", 0.0, o.sourceDuration).value_or(o.sourceDuration);
        o.trimEnd = std::clamp(end, o.trimStart, o.sourceDuration);
    }
    o.endOverride = clamped("endOverride", 0.0, maxSeconds);
    o.volume = clamped("volume", 0.0, 2.0).value_or(0.3);
    o.fadeIn = clamped("fadeIn", 0.0, 60.0).value_or(0.5);
    o.fadeOut = clamped("fadeOut", 0.0, 60.0).value_or(1.0);
    // The comparisons also settle the case where no boolean is read: muted and duck become false,
    // loop becomes true.
    o.muted = json::boolean(j, "muted") == true;
    o.duck = json::boolean(j, "duck") == true;
    o.loop = json::boolean(j, "loop") != false;
    return MusicTrack(std::move(path), std::move(name), o);
}

namespace {

// Compared and hashed by text; a name holding bad UTF-8 must not make the text throw.
std::string text(const MusicTrack& m) { return m.toJson().dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

bool MusicTrack::operator==(const MusicTrack& other) const { return text(*this) == text(other); }

}  // namespace quorvane

std::size_t std::hash<quorvane::MusicTrack>::operator()(const quorvane::MusicTrack& m) const noexcept {
    // Must dump with the same arguments as text(), or equal tracks could hash differently. The
    // replace handler matters here too, since an exception leaving a noexcept function ends the
    // program.
    return std::hash<std::string>{}(m.toJson().dump(-1, ' ', false, quorvane::Json::error_handler_t::replace));
}
