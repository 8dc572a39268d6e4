/*
 * Defines how captions look: the choices for place and backdrop with their names in text, and a
 * style object that is replaced rather than edited. The style has no setters; a change goes
 * through copyWith, which returns a new object, and JSON goes through toJson and fromJson.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "quorvane_engine/utils/enum_names.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

enum class CaptionPosition { top, bottom };
enum class CaptionBackground { box, outline, none };

// These strings are also the stored JSON values, so changing one makes older data fall back to the
// default.
inline constexpr EnumNames captionPositionNames{std::array{
    std::pair{CaptionPosition::top, std::string_view("top")},
    std::pair{CaptionPosition::bottom, std::string_view("bottom")},
}};

inline constexpr EnumNames captionBackgroundNames{std::array{
    std::pair{CaptionBackground::box, std::string_view("box")},
    std::pair{CaptionBackground::outline, std::string_view("outline")},
    std::pair{CaptionBackground::none, std::string_view("none")},
}};

// Adds the type name, as in "CaptionPosition.top", so the result differs from the name used in
// JSON.
inline std::string toString(CaptionPosition p) { return "CaptionPosition." + captionPositionNames.nameString(p); }
inline std::string toString(CaptionBackground b) {
    return "CaptionBackground." + captionBackgroundNames.nameString(b);
}

// How captions look across the project.
class CaptionStyle {
public:
    // A default-built style uses these values, and fromJson spells out the same ones for missing
    // keys. Change both together, or an empty JSON object would no longer read as a default style.
    struct Options {
        bool enabled = false;
        CaptionPosition position = CaptionPosition::bottom;
        double fontScale = 1.0;
        std::uint32_t textColor = 0xFFFFFFFF;
        CaptionBackground background = CaptionBackground::box;
    };

    // An empty optional means "leave as it is", which keeps an explicit false or 0 apart from no
    // change.
    struct Changes {
        std::optional<bool> enabled;
        std::optional<CaptionPosition> position;
        std::optional<double> fontScale;
        std::optional<std::uint32_t> textColor;
        std::optional<CaptionBackground> background;
    };

    CaptionStyle() = default;
    // Explicit, so an Options is not turned into a style by accident; the values are stored
    // unchecked.
    explicit CaptionStyle(const Options& options) : o_(options) {}

    bool enabled() const { return o_.enabled; }
    CaptionPosition position() const { return o_.position; }
    // Multiplier of the renderer's base text size; not clamped.
    double fontScale() const { return o_.fontScale; }
    // Four 8-bit channels packed in 32 bits; the default has all of them at full value.
    std::uint32_t textColor() const { return o_.textColor; }
    CaptionBackground background() const { return o_.background; }

    CaptionStyle copyWith(const Changes& changes) const;

    Json toJson() const;
    // Unknown names read as bottom / box; throws FormatException when enabled,
    // fontScale or textColor has the wrong type.
    static CaptionStyle fromJson(const Json& json);

    bool operator==(const CaptionStyle& other) const;

private:
    Options o_;
};

}  // namespace quorvane

// Lets a style be a key in unordered containers; it must be declared before the first use that
// needs it.
template <>
struct std::hash<quorvane::CaptionStyle> {
    std::size_t operator()(const quorvane::CaptionStyle& s) const noexcept;
};
