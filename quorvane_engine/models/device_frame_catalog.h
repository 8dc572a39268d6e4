#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include <qcoro/qcorotask.h>

namespace quorvane {

// Where a device image's screen opening lies: edges as fractions of the image's width
// (l, r) and height (t, b).
struct DeviceScreenRect {
    double l = 0;
    double t = 0;
    double r = 1;
    double b = 1;

    bool operator==(const DeviceScreenRect&) const = default;
};

// One device image: its asset key, pixel size and screen opening.
struct DeviceFrameOrientationAsset {
    std::string asset;
    int bezelWidth = 0;
    int bezelHeight = 0;
    DeviceScreenRect screenRect;
    double screenCornerRadius = 0;  // fraction of the image's width

    bool operator==(const DeviceFrameOrientationAsset&) const = default;
};

// A colour of a device, with its upright and its sideways image.
struct DeviceFrameColorVariant {
    std::string id;  // stored in WindowFrame::deviceFrameColor
    std::string name;
    DeviceFrameOrientationAsset portrait;
    DeviceFrameOrientationAsset landscape;

    bool operator==(const DeviceFrameColorVariant&) const = default;
};

// One device model of the catalogue.
struct DeviceFrameEntry {
    std::string id;  // stored in WindowFrame::deviceFrameId
    std::string family;
    std::string kind;  // "tablet", or anything else for a phone
    int screenWidth = 0;   // native screen size, upright
    int screenHeight = 0;
    std::vector<DeviceFrameColorVariant> colors;  // the first is the automatic choice

    const DeviceFrameColorVariant* colorById(std::string_view colorId) const;

    bool operator==(const DeviceFrameEntry&) const = default;
};

// The device pictures the application ships, in manifest order.
class DeviceFrameCatalog {
public:
    static constexpr const char* manifestAsset = "assets/device_frames/manifest.json";

    DeviceFrameCatalog() = default;
    explicit DeviceFrameCatalog(std::vector<DeviceFrameEntry> entries) : entries_(std::move(entries)) {}

    // Decodes a manifest; any malformed part throws FormatException.
    static DeviceFrameCatalog parse(std::string_view manifestText);

    const std::vector<DeviceFrameEntry>& entries() const { return entries_; }
    const DeviceFrameEntry* entryById(std::string_view id) const;

    bool operator==(const DeviceFrameCatalog&) const = default;

private:
    std::vector<DeviceFrameEntry> entries_;
};

// Reads the catalogue once and keeps it; a failed read keeps the empty catalogue, and
// nothing reads again.
class DeviceFrameCatalogLoader {
public:
    explicit DeviceFrameCatalogLoader(std::function<QString()> readManifest);

    QCoro::Task<std::shared_ptr<const DeviceFrameCatalog>> load();

private:
    std::function<QString()> readManifest_;
    std::shared_ptr<const DeviceFrameCatalog> kept_;
};

}  // namespace quorvane
