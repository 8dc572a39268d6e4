#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantlo {

// One background choice of the output canvas, a catalogue photo or a solid colour, with
// its short code: "photo:<category>:<index>" or "color:RRGGBB". Immutable.
class WallpaperRef {
public:
    static constexpr const char* solidCategory = "Solid";

    static WallpaperRef photo(std::string category, int index) { return WallpaperRef(std::nullopt, std::move(category), index); }
    // ARGB; the category is "Solid" and the index 0.
    static WallpaperRef solid(std::uint32_t color) { return WallpaperRef(color, solidCategory, 0); }

    WallpaperRef(std::optional<std::uint32_t> solidColor, std::string category, int index)
        : solidColor_(solidColor), category_(std::move(category)), index_(index) {}

    const std::optional<std::uint32_t>& solidColor() const { return solidColor_; }
    const std::string& category() const { return category_; }
    int index() const { return index_; }

    // A colour loses its alpha here.
    std::string encode() const;
    // None when the text is no valid code. Kinds match exactly; hex digits of either case;
    // the photo category goes through canonicalWallpaperCategory ("Radial" is "Abstract").
    static std::optional<WallpaperRef> decode(std::string_view text);
    // RRGGBB in upper case, alpha dropped.
    static std::string hex6(std::uint32_t argb);

    // "WallpaperRef(<code>)"
    std::string toString() const;

    bool operator==(const WallpaperRef& other) const = default;

private:
    std::optional<std::uint32_t> solidColor_;
    std::string category_;
    int index_ = 0;
};

}  // namespace vantlo

template <>
struct std::hash<vantlo::WallpaperRef> {
    std::size_t operator()(const vantlo::WallpaperRef& r) const noexcept;
};
