#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quorvane_engine/utils/enum_names.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

enum class KeystrokePosition { centerBottom, bottomLeft, bottomRight };

inline constexpr EnumNames keystrokePositionNames{std::array<std::pair<KeystrokePosition, std::string_view>, 3>{{
    {KeystrokePosition::centerBottom, "centerBottom"},
    {KeystrokePosition::bottomLeft, "bottomLeft"},
    {KeystrokePosition::bottomRight, "bottomRight"},
}}};

// The project's settings of the keystroke overlay.
class KeystrokeOverlaySettings {
public:
    struct Fields {
        bool enabled = false;
        KeystrokePosition position = KeystrokePosition::centerBottom;
        double labelScale = 1.0;
        double fadeSecs = 2.0;
        bool showSingleKeyShortcuts = false;
        bool showTimeline = true;
        bool singleBox = false;
        std::vector<std::int64_t> disabledKeys;  // a set; duplicates are dropped
    };

    // Position and fade time are set only at construction.
    struct Changes {
        std::optional<bool> enabled;
        std::optional<double> labelScale;
        std::optional<bool> showSingleKeyShortcuts;
        std::optional<bool> showTimeline;
        std::optional<bool> singleBox;
        std::optional<std::vector<std::int64_t>> disabledKeys;
    };

    KeystrokeOverlaySettings();
    explicit KeystrokeOverlaySettings(Fields fields);

    KeystrokeOverlaySettings copyWith(const Changes& changes) const;

    // Every key optional; throws FormatException for a value of the wrong type (a
    // "position" naming no value reads centerBottom).
    static KeystrokeOverlaySettings fromJson(const Json& json);
    Json toJson() const;

    bool enabled() const { return enabled_; }
    KeystrokePosition position() const { return position_; }
    double labelScale() const { return labelScale_; }
    double fadeSecs() const { return fadeSecs_; }
    bool showSingleKeyShortcuts() const { return showSingleKeyShortcuts_; }
    bool showTimeline() const { return showTimeline_; }
    bool singleBox() const { return singleBox_; }
    // The hidden event times, in the order they were added.
    const std::vector<std::int64_t>& disabledKeys() const { return disabledKeys_; }

    // False when the user hid the event stamped at this time.
    bool isKeyEnabled(std::int64_t eventMicros) const;

    // The disabled keys compare as sets.
    bool operator==(const KeystrokeOverlaySettings& other) const;

private:
    bool enabled_;
    KeystrokePosition position_;
    double labelScale_;
    double fadeSecs_;
    bool showSingleKeyShortcuts_;
    bool showTimeline_;
    bool singleBox_;
    std::vector<std::int64_t> disabledKeys_;
    std::vector<std::int64_t> sortedKeys_;  // for set comparison and lookup
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::KeystrokeOverlaySettings> {
    std::size_t operator()(const quorvane::KeystrokeOverlaySettings& s) const noexcept;
};
