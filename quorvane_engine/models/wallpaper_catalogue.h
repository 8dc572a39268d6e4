#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// Wallpaper category names as stored in projects and looks (compared exactly).
namespace wallpaper_category {
inline constexpr std::string_view favorite = "Favorite";
inline constexpr std::string_view macOS = "macOS";
inline constexpr std::string_view spring = "Spring";
inline constexpr std::string_view sunset = "Sunset";
inline constexpr std::string_view abstract = "Abstract";
inline constexpr std::string_view solid = "Solid";
// Retired name of "Abstract", still found in older projects.
inline constexpr std::string_view radial = "Radial";
}  // namespace wallpaper_category

// The categories in the order the background picker offers them.
inline constexpr std::array<std::string_view, 6> wallpaperCategoryOrder = {
    wallpaper_category::favorite, wallpaper_category::macOS,    wallpaper_category::spring,
    wallpaper_category::sunset,   wallpaper_category::abstract, wallpaper_category::solid,
};

struct WallpaperPhoto {
    std::string_view file;
    std::uint32_t representativeColor;  // ARGB: what stands for the photo as one colour
};

struct WallpaperPhotoCategory {
    std::string_view category;
    std::string_view folder;  // under assets/wallpapers/
    std::array<WallpaperPhoto, 16> photos;
};

// The four photo categories with their files, in catalogue order.
const std::array<WallpaperPhotoCategory, 4>& wallpaperPhotoCatalogue();

// "Radial" reads as "Abstract"; every other name is returned unchanged.
std::string canonicalWallpaperCategory(std::string_view category);

// True for "Favorite" and the four photo categories.
bool isPhotoWallpaperCategory(std::string_view category);

// "assets/wallpapers/<folder>/<file>" of the photo (index clamped to the category; the
// favourites use the macOS row), or none for a category without photos.
std::optional<std::string> photoWallpaperAsset(std::string_view category, int index);

// One ARGB colour standing for the wallpaper: the photo's listed colour, the generated
// colour of "Solid", or 0xFF606070 for anything else.
std::uint32_t wallpaperRepresentativeColor(std::string_view category, int index);

// What to paint behind the canvas: one colour, or one photo scaled to cover the area
// (aspect kept, centred, cropped, not repeated, smooth filtering, opaque).
struct WallpaperDecoration {
    std::optional<std::uint32_t> color;    // set for a colour fill
    std::optional<std::string> assetPath;  // set for a photo
    std::optional<int> decodeWidth;        // decode the photo at this width (height in proportion)

    bool isPhoto() const { return assetPath.has_value(); }
    bool operator==(const WallpaperDecoration&) const = default;
};

// The wallpaper of a category and index. A solid colour applies only to "Solid"; with
// thumbCacheWidth a photo is decoded 128 pixels wide, for thumbnails.
WallpaperDecoration wallpaperDecoration(std::string_view category, int index,
                                        std::optional<std::uint32_t> solidColor = std::nullopt,
                                        std::optional<int> thumbCacheWidth = std::nullopt);

// The colour "Solid" shows when no colour was chosen: a fixed function of
// "<category>.<index>", the same in every build and on every run.
std::uint32_t generatedWallpaperColor(std::string_view text);

}  // namespace quorvane
