/*
 * Turns an export choice into JSON and back, and works out the picture size and bitrate that
 * follow from it. Reading is strict: fromJson takes the fields one after another through the small
 * helpers, and the first bad one throws, so no half-filled settings come out. The object keeps its
 * fields in one struct; changes go through copyWith, which edits a copy. Equality and hash cover
 * the same seven fields and have to stay in step. The size and bitrate functions are independent
 * of the object and take plain values.
 */
#include "quorvane_engine/export/export_settings.h"

#include "quorvane_engine/utils/json_util.h"

#include <cmath>
#include <functional>

#include "quorvane_engine/utils/duration.h"

namespace quorvane {

namespace {

[[noreturn]] void missing(const char* key) {
    throw ExportSettingsFormatException(std::string("ExportSettings: missing required field \"") + key + "\"");
}

[[noreturn]] void invalid(const std::string& value, const char* key) {
    throw ExportSettingsFormatException("ExportSettings: invalid value \"" + value + "\" for field \"" + key + "\"");
}

[[noreturn]] void wrongType(const char* key, const char* expected) {
    throw ExportSettingsTypeError(std::string("ExportSettings: \"") + key + "\" must be " + expected);
}

// Absent and null read alike.
const Json* present(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        return nullptr;
    }
    // Points into the caller's document, so it is good only while that document lives and is not
    // changed.
    return &*it;
}

// Reads a required enum stored by name, with the result type coming from the table passed in. An
// absent or null key, a value that is not text and a name not in the table each throw a different
// message.
template <typename Names>
auto readName(const Json& json, const char* key, const Names& names) {
    const Json* value = present(json, key);
    if (value == nullptr) {
        missing(key);
    }
    if (!value->is_string()) {
        wrongType(key, "a string");
    }
    const std::string text = value->get<std::string>();
    const auto parsed = names.tryFromName(text);
    if (!parsed) {
        invalid(text, key);
    }
    return *parsed;
}

// The running seed goes into each step, so the order of the calls matters: the same index in two
// different fields does not simply cancel out, as a plain xor would.
void combine(std::size_t& seed, std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

}  // namespace

ExportSettings ExportSettings::copyWith(const Changes& c) const {
    Fields f = f_;
    if (c.format) f.format = *c.format;
    if (c.resolution) f.resolution = *c.resolution;
    if (c.compression) f.compression = *c.compression;
    if (c.frameRate) f.frameRate = *c.frameRate;
    if (c.destination) f.destination = *c.destination;
    // An empty optional here means "keep the old title", so it cannot also mean "no title"; that
    // is what clearTitle is for, and it is applied last.
    if (c.title) f.title = c.title;
    if (c.isPrivate) f.isPrivate = *c.isPrivate;
    if (c.clearTitle) f.title.reset();
    return ExportSettings(std::move(f));
}

Json ExportSettings::toJson() const {
    Json json = Json::object();
    json["format"] = exportFormatNames.nameString(f_.format);
    json["resolution"] = exportResolutionNames.nameString(f_.resolution);
    json["compression"] = compressionTierNames.nameString(f_.compression);
    json["frameRate"] = f_.frameRate;
    json["destination"] = exportDestinationNames.nameString(f_.destination);
    // An unset title leaves the key out, which fromJson reads back as unset; an empty title is
    // written and stays distinct.
    if (f_.title) {
        json["title"] = *f_.title;
    }
    json["isPrivate"] = f_.isPrivate;
    return json;
}

// The title and isPrivate may be absent and then keep their defaults; the other five fields are
// required. Unknown keys are ignored.
ExportSettings ExportSettings::fromJson(const Json& json) {
    if (!json.is_object()) {
        throw ExportSettingsTypeError("ExportSettings: the settings must be an object");
    }
    Fields f;
    f.format = readName(json, "format", exportFormatNames);
    f.resolution = readName(json, "resolution", exportResolutionNames);
    f.compression = readName(json, "compression", compressionTierNames);
    const Json* rate = present(json, "frameRate");
    if (rate == nullptr) {
        missing("frameRate");
    }
    // A rate written as 30.0 is a floating-point number in JSON and is refused here.
    if (!rate->is_number_integer()) {
        wrongType("frameRate", "an integer");
    }
    // A rate of 0 would divide by zero downstream; out of range falls back like any bad map.
    const std::int64_t fps = rate->get<std::int64_t>();
    // Compared in 64 bits before the cast to int: 4294967326 would otherwise wrap to 30 and pass.
    if (fps < kMinFrameRate || fps > kMaxFrameRate) {
        invalid(std::to_string(fps), "frameRate");
    }
    f.frameRate = static_cast<int>(fps);
    f.destination = readName(json, "destination", exportDestinationNames);
    if (const Json* title = present(json, "title")) {
        if (!title->is_string()) {
            wrongType("title", "a string");
        }
        f.title = title->get<std::string>();
    }
    if (const Json* priv = present(json, "isPrivate")) {
        if (!priv->is_boolean()) {
            wrongType("isPrivate", "a boolean");
        }
        f.isPrivate = priv->get<bool>();
    }
    return ExportSettings(std::move(f));
}

std::string ExportSettings::toString() const {
    return "ExportSettings(format: ExportFormat." + exportFormatNames.nameString(f_.format) +
           ", resolution: ExportResolution." + exportResolutionNames.nameString(f_.resolution) +
           ", compression: CompressionTier." + compressionTierNames.nameString(f_.compression) +
           ", frameRate: " + std::to_string(f_.frameRate) + ", destination: ExportDestination." +
           exportDestinationNames.nameString(f_.destination) + ", title: " + (f_.title ? *f_.title : "null") +
           ", isPrivate: " + (f_.isPrivate ? "true" : "false") + ")";
}

// Equal settings must hash alike, so a field added here belongs in operator== too. An unset title
// gets a fixed value of its own.
std::size_t ExportSettings::hash() const {
    std::size_t seed = 0;
    combine(seed, static_cast<std::size_t>(f_.format));
    combine(seed, static_cast<std::size_t>(f_.resolution));
    combine(seed, static_cast<std::size_t>(f_.compression));
    combine(seed, std::hash<int>()(f_.frameRate));
    combine(seed, static_cast<std::size_t>(f_.destination));
    combine(seed, f_.title ? std::hash<std::string>()(*f_.title) : 0x5bd1e995);
    combine(seed, f_.isPrivate ? 1 : 0);
    return seed;
}

bool ExportSettings::operator==(const ExportSettings& o) const {
    return f_.format == o.f_.format && f_.resolution == o.f_.resolution && f_.compression == o.f_.compression &&
           f_.frameRate == o.f_.frameRate && f_.destination == o.f_.destination && f_.title == o.f_.title &&
           f_.isPrivate == o.f_.isPrivate;
}

// For a 1000 by 700 canvas at 720p the width is 720 * 1000 / 700 = 1028.57, rounded to 1029 and
// then raised to 1030. The even width suits yuv420p, which stores colour for pairs of pixels.
QSize dimensionsFor(ExportResolution resolution, QSizeF canvasSize) {
    const int height = resolution == ExportResolution::r720p ? 720 : resolution == ExportResolution::r1080p ? 1080 : 2160;
    // Without a usable height there is no proportion to divide by, so the result is a square.
    if (canvasSize.height() <= 0) {
        return {height, height};
    }
    auto width = static_cast<int>(roundHalfAwayFromZero(height * canvasSize.width() / canvasSize.height()));
    if (width % 2 != 0) {
        ++width;
    }
    return {width, height};
}

// Rows follow the order of ExportResolution and columns that of CompressionTier, so reordering
// either enum changes the rates without an error. r1080p with web is row 1, column 2: 6000.
int compressionBitrate(ExportResolution resolution, CompressionTier tier) {
    static constexpr int table[3][4] = {
        {8000, 5000, 3000, 1500},
        {16000, 10000, 6000, 3000},
        {50000, 32000, 20000, 10000},
    };
    return table[static_cast<int>(resolution)][static_cast<int>(tier)];
}

// Scales in proportion to the rate: r1080p with web at 60 fps gives 60 * 6000 / 30 = 12000. The
// floor of 1 matters when fps is 0 or negative.
int effectiveBitrateKbps(ExportResolution resolution, CompressionTier tier, int fps) {
    const double kbps = static_cast<double>(fps) * compressionBitrate(resolution, tier) / 30.0;
    return static_cast<int>(std::max<std::int64_t>(1, roundHalfAwayFromZero(kbps)));
}

}  // namespace quorvane
