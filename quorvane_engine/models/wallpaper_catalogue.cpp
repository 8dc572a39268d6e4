/*
 * Resolves a wallpaper category name and an index to what goes behind the canvas: a photo path, a
 * plain colour, or one colour standing for a photo. The category lookups first replace a retired
 * name by its current one, then search one constant table of photos; "Solid" has no row there and
 * gets its colour from a hash instead. Photo indexes are clamped, so an index never makes a lookup
 * fail. The table is the only shared state and is not changed after it is built, so results depend
 * on the arguments alone.
 */
#include "quorvane_engine/models/wallpaper_catalogue.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

// Reached for names that are neither a photo category nor "Solid": their decoration holds a photo
// and no colour.
constexpr std::uint32_t fallbackColor = 0xFF606070;
constexpr int thumbnailDecodeWidth = 128;

// Expects a canonical name: "Radial" passed directly would find nothing, so callers map it first.
// The pointer refers to the static table and is not owned; it is null for "Solid" and for any name
// that differs even in case.
const WallpaperPhotoCategory* photoCategory(std::string_view canonical) {
    // The favourites have no row of their own, so "Favorite" at index 2 gives the macOS photo
    // 03_liquid_multicolor.jpg.
    if (canonical == wallpaper_category::favorite) {
        canonical = wallpaper_category::macOS;
    }
    for (const auto& c : wallpaperPhotoCatalogue()) {
        if (c.category == canonical) {
            return &c;
        }
    }
    return nullptr;
}

// Needs a count of at least 1, since std::clamp requires its upper bound not to lie below 0. With
// 16 photos, -3 becomes 0 and 20 becomes 15.
std::size_t clampedIndex(int index, std::size_t count) {
    return static_cast<std::size_t>(std::clamp(index, 0, static_cast<int>(count) - 1));
}

// 64-bit FNV-1a of the UTF-8 bytes.
std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        // Without the cast, a byte from 0x80 up would be sign-extended where char is signed and
        // flip the upper hash bits, so colours would differ between platforms.
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

// First output of SplitMix64 seeded with seed, as a uniform real in [0, 1).
double firstUniform(std::uint64_t seed) {
    std::uint64_t z = seed + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    // Keeps the top 53 bits, which a double holds exactly; the largest result is 1 - 2^-53, so
    // rounding cannot produce 1.
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

// Gives an opaque ARGB colour. The hue must not be negative, because fmod keeps the sign. For hue
// 90, saturation 0.55 and lightness 0.32: c is 0.352, h is 1.5, x is 0.176 and m is 0.144, which
// gives 0xFF527E25.
std::uint32_t fromHsl(double hueDegrees, double saturation, double lightness) {
    const double c = (1.0 - std::abs(2.0 * lightness - 1.0)) * saturation;
    const double h = std::fmod(hueDegrees, 360.0) / 60.0;
    const double x = c * (1.0 - std::abs(std::fmod(h, 2.0) - 1.0));
    double r = 0, g = 0, b = 0;
    if (h < 1) {
        r = c, g = x;
    } else if (h < 2) {
        r = x, g = c;
    } else if (h < 3) {
        g = c, b = x;
    } else if (h < 4) {
        g = x, b = c;
    } else if (h < 5) {
        r = x, b = c;
    } else {
        r = c, b = x;
    }
    // Shifts all three channels so that the largest and the smallest average to the lightness.
    const double m = lightness - c / 2.0;
    // The clamp keeps a rounding error from leaving the byte and spilling into the neighbouring
    // channel when shifted.
    auto channel = [m](double v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v + m, 0.0, 1.0) * 255.0)); };
    return 0xFF000000u | (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

}  // namespace

// The position of a photo in its row is the index callers pass, so inserting or reordering entries
// changes which photo an existing index shows. Index 0 is the file numbered 01.
const std::array<WallpaperPhotoCategory, 4>& wallpaperPhotoCatalogue() {
    static const std::array<WallpaperPhotoCategory, 4> catalogue = {{
        {wallpaper_category::macOS,
         "macos",
         {{{"01_pink_purple_wave.jpg", 0xFFE7C9DA},
           {"02_purple_green_glow.jpg", 0xFF6B5BBF},
           {"03_liquid_multicolor.jpg", 0xFFD487A1},
           {"04_pastel_flow.jpg", 0xFFB7CADC},
           {"05_white_wavy_lines.jpg", 0xFFB8B8C8},
           {"06_sky_gradient.jpg", 0xFFE69C77},
           {"07_mountain_blue_fog.jpg", 0xFF8BA1B5},
           {"08_layered_ridges.jpg", 0xFF5B7286},
           {"09_neon_pink_sunset.jpg", 0xFFE85A7E},
           {"10_nevada_sunset.jpg", 0xFFE07845},
           {"11_snowy_peaks_sunset.jpg", 0xFFD46B68},
           {"12_blue_sky_ocean.jpg", 0xFF5DA0CC},
           {"13_grey_minimal_sea.jpg", 0xFF8A93A0},
           {"14_purple_orange_clouds.jpg", 0xFF8C5A8F},
           {"15_aurora_green.jpg", 0xFF1F5D43},
           {"16_aurora_reflection.jpg", 0xFF2E5F7E}}}},
        {wallpaper_category::spring,
         "spring",
         {{{"01_cherry_backlit.jpg", 0xFFE9B0BD},
           {"02_cherry_white_sky.jpg", 0xFFE5C2CC},
           {"03_cherry_blue_sky.jpg", 0xFFC97D9A},
           {"04_cherry_pathway.jpg", 0xFFB6A2A6},
           {"05_cherry_water.jpg", 0xFFE6A6B5},
           {"06_green_hills.jpg", 0xFF7FAE6C},
           {"07_grass_backlit.jpg", 0xFFA8C56C},
           {"08_hyacinth_fields.jpg", 0xFFD7A8C0},
           {"09_pink_tulips.jpg", 0xFFE39FB5},
           {"10_pastel_sky.jpg", 0xFFE7BCD3},
           {"11_rapeseed_pink_sky.jpg", 0xFFD9A28A},
           {"12_pastel_clouds.jpg", 0xFFD2BBD0},
           {"13_cornflower_meadow.jpg", 0xFF6FA3C9},
           {"14_poppy_meadow.jpg", 0xFFC85E61},
           {"15_dewy_meadow.jpg", 0xFF6A8D5C},
           {"16_dew_macro.jpg", 0xFF89AE76}}}},
        {wallpaper_category::sunset,
         "sunset",
         {{{"01_golden_sun_clouds.jpg", 0xFFCE9D2A},
           {"02_golden_cloudscape.jpg", 0xFF825328},
           {"03_sunrays_clouds.jpg", 0xFF85A5B0},
           {"04_golden_hour_sea.jpg", 0xFFA1410A},
           {"05_orange_blue_sea.jpg", 0xFF87888C},
           {"06_orange_cloud_silhouette.jpg", 0xFFA2512B},
           {"07_red_sun_horizon.jpg", 0xFF7C4138},
           {"08_calm_golden_sea.jpg", 0xFF6E4B71},
           {"09_dramatic_horizon.jpg", 0xFF194D55},
           {"10_golden_sea_pastel.jpg", 0xFF68839A},
           {"11_pink_purple_sea.jpg", 0xFF7483A5},
           {"12_violet_pink_sky.jpg", 0xFF52477F},
           {"13_pink_blue_clouds.jpg", 0xFF0E4F8A},
           {"14_violet_ocean.jpg", 0xFF7483BF},
           {"15_teal_seashore.jpg", 0xFF577BB7},
           {"16_twilight_clouds.jpg", 0xFF86503D}}}},
        {wallpaper_category::abstract,
         "abstract",
         {{{"01_purple_glow.jpg", 0xFF51289B},
           {"02_lavender_haze.jpg", 0xFF958BDC},
           {"03_blue_pink_mist.jpg", 0xFFA4A3C8},
           {"04_indigo_folds.jpg", 0xFF1C2990},
           {"05_indigo_waves.jpg", 0xFF2A0B66},
           {"06_teal_marble.jpg", 0xFF5FB3CC},
           {"07_magenta_gradient.jpg", 0xFFDA82AB},
           {"08_spectrum_gradient.jpg", 0xFFBFACC2},
           {"09_warm_gradient.jpg", 0xFFD33C56},
           {"10_ember_glow.jpg", 0xFF69201E},
           {"11_ribbon_waves.jpg", 0xFF1F41A1},
           {"12_flame_waves.jpg", 0xFF6C2A82},
           {"13_glossy_rings.jpg", 0xFF8680CF},
           {"14_chrome_swirl.jpg", 0xFF6D629D},
           {"15_violet_swirl.jpg", 0xFF98298E},
           {"16_teal_orange_burst.jpg", 0xFF334648}}}},
    }};
    return catalogue;
}

// Applying it twice changes nothing, which lets wallpaperDecoration pass on a name that is already
// canonical.
std::string canonicalWallpaperCategory(std::string_view category) {
    if (category == wallpaper_category::radial) {
        return std::string(wallpaper_category::abstract);
    }
    return std::string(category);
}

bool isPhotoWallpaperCategory(std::string_view category) {
    return photoCategory(canonicalWallpaperCategory(category)) != nullptr;
}

// For "Radial" and 1 the result is "assets/wallpapers/abstract/02_lavender_haze.jpg".
std::optional<std::string> photoWallpaperAsset(std::string_view category, int index) {
    const auto* c = photoCategory(canonicalWallpaperCategory(category));
    if (c == nullptr) {
        return std::nullopt;
    }
    const auto& photo = c->photos[clampedIndex(index, c->photos.size())];
    return "assets/wallpapers/" + std::string(c->folder) + "/" + std::string(photo.file);
}

std::uint32_t wallpaperRepresentativeColor(std::string_view category, int index) {
    const std::string canonical = canonicalWallpaperCategory(category);
    if (const auto* c = photoCategory(canonical)) {
        // Uses the same clamp as photoWallpaperAsset, so colour and path come from the same entry.
        return c->photos[clampedIndex(index, c->photos.size())].representativeColor;
    }
    return wallpaperDecoration(canonical, index).color.value_or(fallbackColor);
}

// Sets either a colour or a photo path, not both. For "Solid", thumbCacheWidth has no effect.
WallpaperDecoration wallpaperDecoration(std::string_view category, int index, std::optional<std::uint32_t> solidColor,
                                        std::optional<int> thumbCacheWidth) {
    const std::string canonical = canonicalWallpaperCategory(category);
    if (canonical == wallpaper_category::solid) {
        // Tests presence, not value, so a given colour of 0 is used as it is. The index is not
        // clamped here: 3 hashes "Solid.3" and -1 hashes "Solid.-1".
        return {solidColor ? *solidColor : generatedWallpaperColor(canonical + "." + std::to_string(index)),
                std::nullopt, std::nullopt};
    }
    // Unknown categories show the macOS photo at the same index.
    const auto asset = photoWallpaperAsset(isPhotoWallpaperCategory(canonical) ? std::string_view(canonical)
                                                                                : wallpaper_category::macOS,
                                           index);
    // thumbCacheWidth acts as a switch: 64 and 512 both give a decode width of 128.
    return {std::nullopt, asset,
            thumbCacheWidth ? std::optional<int>(thumbnailDecodeWidth) : std::nullopt};
}

// Only the hue depends on the text; the fixed saturation and lightness keep each channel between
// 37 and 126. Changing the hash or the mixing would recolour every "Solid" wallpaper without a
// chosen colour.
std::uint32_t generatedWallpaperColor(std::string_view text) {
    return fromHsl(360.0 * firstUniform(fnv1a(text)), 0.55, 0.32);
}

}  // namespace quorvane
