/*
 * Converts background choices to and from their short text codes and hashes them. decode splits
 * off the kind at the first colon, hands the number to a strict parser and yields nothing on a
 * malformed part. Photo references survive the round trip when their category is already canonical
 * and has no colon; colours come back opaque.
 */
#include "vantlo/state/wallpaper_ref.h"

#include <charconv>
#include <cstdio>

#include "quorvane_engine/models/wallpaper_catalogue.h"
#include "quorvane_engine/utils/hashing.h"

namespace vantlo {

namespace {

// from_chars takes a minus but no plus, so one leading plus is removed here: "+7" gives 7 and "-3"
// gives -3. The check after it rejects "+-3", which would otherwise pass as -3. Empty text,
// trailing characters as in "12a" and values outside int give none.
std::optional<int> parseDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
            return std::nullopt;
        }
    }
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The length is checked first because from_chars would also accept fewer digits. With an unsigned
// target it takes no sign, and "0x" stops it early, so six real hex digits are needed.
std::optional<std::uint32_t> parseHex6(std::string_view text) {
    if (text.size() != 6) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string WallpaperRef::hex6(std::uint32_t argb) {
    // Six digits and the terminating zero; the mask keeps the value within them, so 0x80FF8800
    // gives "FF8800".
    char buffer[7];
    std::snprintf(buffer, sizeof buffer, "%06X", static_cast<unsigned>(argb & 0xFFFFFFu));
    return buffer;
}

std::string WallpaperRef::encode() const {
    if (solidColor_) {
        return "color:" + hex6(*solidColor_);
    }
    return "photo:" + category_ + ":" + std::to_string(index_);
}

std::optional<WallpaperRef> WallpaperRef::decode(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view kind = text.substr(0, colon);
    const std::string_view rest = text.substr(colon + 1);
    if (kind == "photo") {
        const std::size_t split = rest.find(':');
        // Exactly one more colon is allowed: "photo:A:1" passes, "photo:A:B:1" does not.
        if (split == std::string_view::npos || rest.find(':', split + 1) != std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view category = rest.substr(0, split);
        const std::optional<int> index = parseDecimal(rest.substr(split + 1));
        if (category.empty() || !index) {
            return std::nullopt;
        }
        return photo(quorvane::canonicalWallpaperCategory(category), *index);
    }
    if (kind == "color") {
        const std::optional<std::uint32_t> rgb = parseHex6(rest);
        if (!rgb) {
            return std::nullopt;
        }
        // The code carries no alpha, so full opacity is put back: "color:ff8800" becomes
        // 0xFFFF8800.
        return solid(0xFF000000u | *rgb);
    }
    return std::nullopt;
}

std::string WallpaperRef::toString() const { return "WallpaperRef(" + encode() + ")"; }

}  // namespace vantlo

std::size_t std::hash<vantlo::WallpaperRef>::operator()(const vantlo::WallpaperRef& r) const noexcept {
    // The has_value flag enters the hash because value_or(0u) alone would treat a colour of 0 like
    // no colour.
    return quorvane::hashValues(r.category(), r.index(), r.solidColor().value_or(0u), r.solidColor().has_value());
}
