/*
 * Turns the manifest's JSON text into typed entries. Each reader checks its own level and hands
 * the nested objects down: entry, then colour variant, then orientation. A missing or wrongly
 * typed required value throws, so one bad entry rejects the whole manifest and no partial list
 * comes out. Direct callers of parse see that exception, while the loader catches it and gives its
 * callers an empty catalogue instead.
 */
#include "quorvane_engine/models/device_frame_catalog.h"

#include <QString>

#include <algorithm>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/json_read.h"

namespace quorvane {

namespace {

constexpr std::string_view reader = "DeviceFrameCatalog";

// A missing key and a value of another type end in the same error. The reference points into j, so
// it lasts no longer than that document.
const Json& requireObject(const Json& j, std::string_view key) {
    const Json* v = json::field(j, key);
    if (v == nullptr || !v->is_object()) {
        json::throwWrongType(reader, key, "an object");
    }
    return *v;
}

const Json& requireArray(const Json& j, std::string_view key) {
    const Json* v = json::field(j, key);
    if (v == nullptr || !v->is_array()) {
        json::throwWrongType(reader, key, "a list");
    }
    return *v;
}

// The integer arrives as 64 bits and is checked before the cast, so 3000000000 is an error and not
// a wrapped size.
int requireDimension(const Json& j, std::string_view key) {
    const std::int64_t v = json::requireInt(j, key, reader);
    if (v < INT32_MIN || v > INT32_MAX) {
        json::throwWrongType(reader, key, "a size in range");
    }
    return static_cast<int>(v);
}

// "#RRGGBB" or "#AARRGGBB"; only checked, the catalogue keeps no colour.
void checkSwatch(const std::string& text) {
    // The first '#' is removed, then the outer blanks: "#1a2B3c" becomes "1a2B3c", gets an opaque
    // "FF" in front and passes as eight digits.
    QString s = QString::fromStdString(text);
    if (const auto hash = s.indexOf(QLatin1Char('#')); hash >= 0) {
        s.remove(hash, 1);
    }
    s = s.trimmed();
    if (s.size() == 6) {
        s.prepend(QLatin1String("FF"));
    }
    // The empty text needs its own test because all_of is true for an empty range, which would let
    // "#" alone pass. Otherwise 1 to 16 hex digits in either case are accepted.
    const bool hex = !s.isEmpty() && s.size() <= 16 && std::all_of(s.begin(), s.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
    });
    if (!hex) {
        throw FormatException("DeviceFrameCatalog: swatch \"" + text + "\" is not a hexadecimal colour");
    }
}

DeviceFrameOrientationAsset readOrientation(const Json& j) {
    if (!j.is_object()) {
        throw FormatException("DeviceFrameCatalog: an orientation is not an object");
    }
    DeviceFrameOrientationAsset a;
    a.asset = json::requireString(j, "asset", reader);
    const Json& bezel = requireObject(j, "bezel");
    a.bezelWidth = requireDimension(bezel, "w");
    a.bezelHeight = requireDimension(bezel, "h");
    const Json& rect = requireObject(j, "screenRect");
    a.screenRect = {json::requireReal(rect, "l", reader), json::requireReal(rect, "t", reader),
                    json::requireReal(rect, "r", reader), json::requireReal(rect, "b", reader)};
    // Unlike the values above, the radius may be absent; 0 then stands for square corners.
    a.screenCornerRadius = json::optionalReal(j, "screenCornerRadius", reader).value_or(0.0);
    return a;
}

DeviceFrameColorVariant readVariant(const Json& j) {
    if (!j.is_object()) {
        throw FormatException("DeviceFrameCatalog: a colour variant is not an object");
    }
    DeviceFrameColorVariant v;
    v.id = json::requireString(j, "id", reader);
    v.name = json::requireString(j, "name", reader);
    checkSwatch(json::requireString(j, "swatch", reader));
    v.portrait = readOrientation(requireObject(j, "portrait"));
    v.landscape = readOrientation(requireObject(j, "landscape"));
    return v;
}

DeviceFrameEntry readEntry(const Json& j) {
    if (!j.is_object()) {
        throw FormatException("DeviceFrameCatalog: an entry is not an object");
    }
    DeviceFrameEntry e;
    e.id = json::requireString(j, "id", reader);
    e.family = json::requireString(j, "family", reader);
    e.kind = json::requireString(j, "kind", reader);
    const Json& screen = requireObject(j, "screen");
    e.screenWidth = requireDimension(screen, "w");
    e.screenHeight = requireDimension(screen, "h");
    // Appending keeps the manifest's order, on which the automatic choice of the first colour
    // depends. An empty list is accepted.
    for (const Json& variant : requireArray(j, "colors")) {
        e.colors.push_back(readVariant(variant));
    }
    return e;
}

}  // namespace

// The first match wins if ids repeat, and an unknown id gives null. The pointer refers into
// colors, so it ends with the entry or with a change to that vector.
const DeviceFrameColorVariant* DeviceFrameEntry::colorById(std::string_view colorId) const {
    for (const auto& c : colors) {
        if (c.id == colorId) {
            return &c;
        }
    }
    return nullptr;
}

DeviceFrameCatalog DeviceFrameCatalog::parse(std::string_view manifestText) {
    Json root;
    try {
        // Only syntax errors need translating here; the readers below already report wrong content
        // in their own words.
        root = Json::parse(manifestText);
    } catch (const Json::exception& e) {
        throw FormatException(std::string("DeviceFrameCatalog: the manifest is not JSON: ") + e.what());
    }
    std::vector<DeviceFrameEntry> entries;
    for (const Json& entry : requireArray(root, "entries")) {
        entries.push_back(readEntry(entry));
    }
    return DeviceFrameCatalog(std::move(entries));
}

const DeviceFrameEntry* DeviceFrameCatalog::entryById(std::string_view id) const {
    for (const auto& e : entries_) {
        if (e.id == id) {
            return &e;
        }
    }
    return nullptr;
}

DeviceFrameCatalogLoader::DeviceFrameCatalogLoader(std::function<QString()> readManifest)
    : readManifest_(std::move(readManifest)) {}

QCoro::Task<std::shared_ptr<const DeviceFrameCatalog>> DeviceFrameCatalogLoader::load() {
    // No co_await lies between this test and the assignment to kept_, so overlapping calls on one
    // thread cannot read the manifest twice. A failed read also leaves a non-null pointer, which
    // is why this test ends later calls too.
    if (kept_) {
        co_return kept_;
    }
    std::shared_ptr<const DeviceFrameCatalog> catalog;
    try {
        catalog = std::make_shared<const DeviceFrameCatalog>(DeviceFrameCatalog::parse(readManifest_().toStdString()));
    } catch (const std::exception&) {
        // Without a usable manifest recordings are simply shown without device frames.
        catalog = std::make_shared<const DeviceFrameCatalog>();
    }
    kept_ = catalog;
    co_return catalog;
}

}  // namespace quorvane
