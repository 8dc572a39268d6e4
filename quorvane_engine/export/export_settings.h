#pragma once

#include <QSize>
#include <QSizeF>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "quorvane_engine/utils/enum_names.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// Stored by name; the order is fixed (a destination index above 1 is a shareable link).
enum class ExportFormat { mp4, gif };
enum class ExportResolution { r720p, r1080p, r4k };
enum class CompressionTier { studio, socialMedia, web, webLow };
enum class ExportDestination { file, clipboard, shareableLink };

inline constexpr EnumNames exportFormatNames{std::array{
    std::pair{ExportFormat::mp4, std::string_view("mp4")},
    std::pair{ExportFormat::gif, std::string_view("gif")},
}};
inline constexpr EnumNames exportResolutionNames{std::array{
    std::pair{ExportResolution::r720p, std::string_view("r720p")},
    std::pair{ExportResolution::r1080p, std::string_view("r1080p")},
    std::pair{ExportResolution::r4k, std::string_view("r4k")},
}};
inline constexpr EnumNames compressionTierNames{std::array{
    std::pair{CompressionTier::studio, std::string_view("studio")},
    std::pair{CompressionTier::socialMedia, std::string_view("socialMedia")},
    std::pair{CompressionTier::web, std::string_view("web")},
    std::pair{CompressionTier::webLow, std::string_view("webLow")},
}};
inline constexpr EnumNames exportDestinationNames{std::array{
    std::pair{ExportDestination::file, std::string_view("file")},
    std::pair{ExportDestination::clipboard, std::string_view("clipboard")},
    std::pair{ExportDestination::shareableLink, std::string_view("shareableLink")},
}};

// A stored settings map that is unusable: a missing key, an unknown name or a frame rate
// outside what an encoder can be asked for.
class ExportSettingsFormatException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A stored value of the wrong JSON type (a number where a name belongs, text for a rate).
class ExportSettingsTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user's choice for one export. Immutable.
class ExportSettings {
public:
    // Frame rates a stored map may carry; anything else reads as invalid.
    static constexpr int kMinFrameRate = 1;
    static constexpr int kMaxFrameRate = 240;

    struct Fields {
        ExportFormat format = ExportFormat::mp4;
        ExportResolution resolution = ExportResolution::r1080p;
        CompressionTier compression = CompressionTier::web;
        int frameRate = 30;
        ExportDestination destination = ExportDestination::file;
        std::optional<std::string> title;
        bool isPrivate = false;
    };

    struct Changes {
        std::optional<ExportFormat> format;
        std::optional<ExportResolution> resolution;
        std::optional<CompressionTier> compression;
        std::optional<int> frameRate;
        std::optional<ExportDestination> destination;
        std::optional<std::string> title;
        std::optional<bool> isPrivate;
        bool clearTitle = false;  // wins over `title`
    };

    ExportSettings() = default;
    explicit ExportSettings(Fields fields) : f_(std::move(fields)) {}

    ExportFormat format() const { return f_.format; }
    ExportResolution resolution() const { return f_.resolution; }
    CompressionTier compression() const { return f_.compression; }
    int frameRate() const { return f_.frameRate; }
    ExportDestination destination() const { return f_.destination; }
    const std::optional<std::string>& title() const { return f_.title; }
    bool isPrivate() const { return f_.isPrivate; }

    ExportSettings copyWith(const Changes& changes) const;

    Json toJson() const;
    // Throws ExportSettingsFormatException or ExportSettingsTypeError at the first problem.
    static ExportSettings fromJson(const Json& json);

    std::string toString() const;
    std::size_t hash() const;
    bool operator==(const ExportSettings& other) const;

private:
    Fields f_;
};

// The output size of a resolution for a canvas: the resolution's height, the width in
// the canvas's proportion made even.
QSize dimensionsFor(ExportResolution resolution, QSizeF canvasSize);

// Video kbps at 30 frames per second.
int compressionBitrate(ExportResolution resolution, CompressionTier tier);
// The bitrate scaled to the frame rate; at least 1.
int effectiveBitrateKbps(ExportResolution resolution, CompressionTier tier, int fps);

}  // namespace quorvane

template <>
struct std::hash<quorvane::ExportSettings> {
    std::size_t operator()(const quorvane::ExportSettings& s) const noexcept { return s.hash(); }
};
