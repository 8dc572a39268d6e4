/*
 * Keeps the look of a frame as one block of values and copies, stores, prints, compares and hashes
 * it. copyWith leaves its source alone and returns a new frame. Reading goes through helpers that
 * throw on the first bad value, so fromJson yields a complete frame or none. The JSON pair,
 * operator== and the hash each list the fields by hand, so a new field has to be added to all of
 * them.
 */
#include "quorvane_engine/models/window_frame.h"

#include "quorvane_engine/utils/json_util.h"

#include <algorithm>
#include <sstream>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/wallpaper_catalogue.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

namespace {

// Being noreturn, it lets callers use a value right after their check without a dead return.
[[noreturn]] void fail(const std::string& what) { throw FormatException("Window frame: " + what); }

double requiredNumber(const Json& j, const char* key) {
    const auto v = json::real(j, key);
    if (!v) {
        fail(std::string("\"") + key + "\" is missing or not a number");
    }
    return *v;
}

// The returned reference points into j and is valid only as long as j is.
const Json& requiredObject(const Json& j, const char* key) {
    const Json* v = json::field(j, key);
    if (v == nullptr || !v->is_object()) {
        fail(std::string("\"") + key + "\" is missing or not an object");
    }
    return *v;
}

// Colours are unsigned 0xAARRGGBB integers; a negative or oversized integer keeps its low
// 32 bits, as a 32-bit colour would.
std::uint32_t colorOf(const Json& v) {
    // Expects an integer, which callers check first. The two branches read each integer in its own
    // signedness, so values above the signed 64-bit range also work: -1 gives 0xFFFFFFFF and
    // 0x1FF000000 gives 0xFF000000.
    if (v.is_number_unsigned()) {
        return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    }
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
}

// A missing key and null both mean no colour, whereas 0 is a real, fully transparent colour.
std::optional<std::uint32_t> optionalColor(const Json& j, const char* key) {
    const Json* v = json::field(j, key);
    if (v == nullptr || v->is_null()) {
        return std::nullopt;
    }
    if (!v->is_number_integer()) {
        fail(std::string("\"") + key + "\" is not an integer colour");
    }
    return colorOf(*v);
}

std::optional<std::string> optionalString(const Json& j, const char* key) {
    const Json* v = json::field(j, key);
    if (v == nullptr || v->is_null()) {
        return std::nullopt;
    }
    if (!v->is_string()) {
        fail(std::string("\"") + key + "\" is not a string");
    }
    return v->get<std::string>();
}

// Absent means 0 here, not the default of Fields: a frame stored without "inset" reads as 0, while
// a new one has 20.
double optionalNumber(const Json& j, const char* key) {
    const Json* v = json::field(j, key);
    if (v == nullptr || v->is_null()) {
        return 0;
    }
    if (!v->is_number()) {
        fail(std::string("\"") + key + "\" is not a number");
    }
    return v->get<double>();
}

Json colorJson(const std::optional<std::uint32_t>& c) { return c ? Json(*c) : Json(nullptr); }
Json stringJson(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

// The defaults live only in the member initialisers of Fields.
WindowFrame::WindowFrame() : WindowFrame(Fields{}) {}

// Takes the values as given, without a range check.
WindowFrame::WindowFrame(Fields fields) : f_(std::move(fields)) {}

// An empty optional means "leave as it is", so a given 0 or false still counts as a change. That
// is also why removing a value takes a separate flag.
WindowFrame WindowFrame::copyWith(const Changes& c) const {
    Fields f = f_;
    if (c.name) f.name = *c.name;
    if (c.padding) f.padding = *c.padding;
    if (c.cornerRadius) f.cornerRadius = *c.cornerRadius;
    if (c.solidColor) f.solidColor = *c.solidColor;
    if (c.wallpaperCategory) f.wallpaperCategory = *c.wallpaperCategory;
    if (c.wallpaperIndex) f.wallpaperIndex = *c.wallpaperIndex;
    if (c.backgroundBlur) f.backgroundBlur = *c.backgroundBlur;
    if (c.inset) f.inset = *c.inset;
    if (c.deviceFrameId) f.deviceFrameId = *c.deviceFrameId;
    if (c.deviceFrameColor) f.deviceFrameColor = *c.deviceFrameColor;
    if (c.deviceFrameAdjustSize) f.deviceFrameAdjustSize = *c.deviceFrameAdjustSize;
    // Has to stay below the assignments: with solidColor 0xFF112233 and clearSolidColor both
    // given, the result has no solid colour.
    if (c.clearSolidColor) f.solidColor.reset();
    // The frame colour goes together with the id; deviceFrameAdjustSize is kept.
    if (c.clearDeviceFrame) {
        f.deviceFrameId.reset();
        f.deviceFrameColor.reset();
    }
    return WindowFrame(std::move(f));
}

Json WindowFrame::toJson() const {
    Json j = Json::object();
    j["name"] = f_.name;
    j["padding"] = {{"left", json::realValue(f_.padding.left)},
                    {"top", json::realValue(f_.padding.top)},
                    {"right", json::realValue(f_.padding.right)},
                    {"bottom", json::realValue(f_.padding.bottom)}};
    j["cornerRadius"] = json::realValue(f_.cornerRadius);
    j["shadowBlur"] = json::realValue(f_.shadowBlur);
    j["shadowOffset"] = {{"dx", json::realValue(f_.shadowOffset.dx)}, {"dy", json::realValue(f_.shadowOffset.dy)}};
    // Colours are written as plain unsigned integers, so the default shadow 0x99000000 is stored
    // as 2566914048.
    j["shadowColor"] = f_.shadowColor;
    j["backgroundColor"] = colorJson(f_.backgroundColor);
    j["borderWidth"] = json::realValue(f_.borderWidth);
    j["borderColor"] = colorJson(f_.borderColor);
    j["solidColor"] = colorJson(f_.solidColor);
    j["wallpaperCategory"] = stringJson(f_.wallpaperCategory);
    j["wallpaperIndex"] = f_.wallpaperIndex;
    j["backgroundBlur"] = json::realValue(f_.backgroundBlur);
    j["inset"] = json::realValue(f_.inset);
    j["deviceFrameId"] = stringJson(f_.deviceFrameId);
    j["deviceFrameColor"] = stringJson(f_.deviceFrameColor);
    j["deviceFrameAdjustSize"] = f_.deviceFrameAdjustSize;
    return j;
}

// Every field of f is assigned below, so no default from Fields slips in unnoticed: a missing
// "wallpaperCategory" gives none, not "macOS". Keys not looked up here are ignored.
WindowFrame WindowFrame::fromJson(const Json& j) {
    if (!j.is_object()) {
        fail("not an object");
    }
    Fields f;
    const auto name = json::string(j, "name");
    if (!name) {
        fail("\"name\" is missing or not a string");
    }
    f.name = *name;
    const Json& padding = requiredObject(j, "padding");
    // The values must follow the declaration order of EdgeInsets. Braced initialisers run left to
    // right, so if several sides are missing the error names the first.
    f.padding = {requiredNumber(padding, "left"), requiredNumber(padding, "top"), requiredNumber(padding, "right"),
                 requiredNumber(padding, "bottom")};
    f.cornerRadius = requiredNumber(j, "cornerRadius");
    f.shadowBlur = requiredNumber(j, "shadowBlur");
    const Json& offset = requiredObject(j, "shadowOffset");
    f.shadowOffset = {requiredNumber(offset, "dx"), requiredNumber(offset, "dy")};
    const Json* shadowColor = json::field(j, "shadowColor");
    // Unlike the other colours this one is required, so null fails too.
    if (shadowColor == nullptr || !shadowColor->is_number_integer()) {
        fail("\"shadowColor\" is missing or not an integer colour");
    }
    f.shadowColor = colorOf(*shadowColor);
    f.backgroundColor = optionalColor(j, "backgroundColor");
    f.borderWidth = requiredNumber(j, "borderWidth");
    f.borderColor = optionalColor(j, "borderColor");
    f.solidColor = optionalColor(j, "solidColor");

    const auto category = json::string(j, "wallpaperCategory");
    // Mapping the name while reading makes a stored "Radial" frame compare equal to an "Abstract"
    // one and be written under the current name.
    f.wallpaperCategory = category ? std::optional(canonicalWallpaperCategory(*category)) : std::nullopt;

    if (const Json* index = json::field(j, "wallpaperIndex"); index != nullptr && !index->is_null()) {
        const auto truncated = json::asTruncatedInt(index);
        if (!truncated) {
            fail("\"wallpaperIndex\" is not a number");
        }
        // Clamped before narrowing, so 5000000000 becomes 2147483647 instead of wrapping to
        // 705032704. The photo lookup then clamps again and shows the last photo.
        f.wallpaperIndex = static_cast<int>(std::clamp<std::int64_t>(*truncated, INT32_MIN, INT32_MAX));
    } else {
        f.wallpaperIndex = 0;
    }
    f.backgroundBlur = optionalNumber(j, "backgroundBlur");
    f.inset = optionalNumber(j, "inset");
    f.deviceFrameId = optionalString(j, "deviceFrameId");
    f.deviceFrameColor = optionalString(j, "deviceFrameColor");
    // Missing or null means true; a number such as 0 or 1 is rejected.
    if (const Json* adjust = json::field(j, "deviceFrameAdjustSize"); adjust != nullptr && !adjust->is_null()) {
        if (!adjust->is_boolean()) {
            fail("\"deviceFrameAdjustSize\" is not a boolean");
        }
        f.deviceFrameAdjustSize = adjust->get<bool>();
    } else {
        f.deviceFrameAdjustSize = true;
    }
    return WindowFrame(std::move(f));
}

// Leaves out the wallpaper, inset and device frame values, so unequal frames can print the same
// text.
std::string WindowFrame::toString() const {
    // Takes an optional so that the always present shadowColor and the optional colours share one
    // formatter.
    auto color = [](const std::optional<std::uint32_t>& c) {
        if (!c) {
            return std::string("null");
        }
        // The separate stream keeps std::hex out of the main one. Leading zeros are not padded:
        // 0x00FF0000 prints as 0xff0000.
        std::ostringstream out;
        out << "0x" << std::hex << *c;
        return out.str();
    };
    std::ostringstream out;
    out << "WindowFrame(name: " << f_.name << ", padding: (" << f_.padding.left << ", " << f_.padding.top << ", "
        << f_.padding.right << ", " << f_.padding.bottom << "), cornerRadius: " << f_.cornerRadius
        << ", shadowBlur: " << f_.shadowBlur << ", shadowOffset: (" << f_.shadowOffset.dx << ", "
        << f_.shadowOffset.dy << "), shadowColor: " << color(f_.shadowColor)
        << ", backgroundColor: " << color(f_.backgroundColor) << ", borderWidth: " << f_.borderWidth
        << ", borderColor: " << color(f_.borderColor) << ")";
    return out.str();
}

// Doubles are compared exactly, so a frame holding a NaN is not even equal to itself.
bool WindowFrame::operator==(const WindowFrame& o) const {
    const Fields& a = f_;
    const Fields& b = o.f_;
    return a.name == b.name && a.padding == b.padding && a.cornerRadius == b.cornerRadius &&
           a.shadowBlur == b.shadowBlur && a.shadowOffset == b.shadowOffset && a.shadowColor == b.shadowColor &&
           a.backgroundColor == b.backgroundColor && a.borderWidth == b.borderWidth &&
           a.borderColor == b.borderColor && a.solidColor == b.solidColor &&
           a.wallpaperCategory == b.wallpaperCategory && a.wallpaperIndex == b.wallpaperIndex &&
           a.backgroundBlur == b.backgroundBlur && a.inset == b.inset && a.deviceFrameId == b.deviceFrameId &&
           a.deviceFrameColor == b.deviceFrameColor && a.deviceFrameAdjustSize == b.deviceFrameAdjustSize;
}

}  // namespace quorvane

std::size_t std::hash<quorvane::EdgeInsets>::operator()(const quorvane::EdgeInsets& e) const noexcept {
    return quorvane::hashValues(e.left, e.top, e.right, e.bottom);
}

// Covers the same seventeen fields as operator==. Hashing something that operator== ignores would
// let equal frames hash differently and break unordered containers.
std::size_t std::hash<quorvane::WindowFrame>::operator()(const quorvane::WindowFrame& f) const noexcept {
    return quorvane::hashValues(f.name(), f.padding(), f.cornerRadius(), f.shadowBlur(), f.shadowOffset().dx,
                                f.shadowOffset().dy, f.shadowColor(), f.backgroundColor(), f.borderWidth(),
                                f.borderColor(), f.solidColor(), f.wallpaperCategory(), f.wallpaperIndex(),
                                f.backgroundBlur(), f.inset(), f.deviceFrameId(), f.deviceFrameColor(),
                                f.deviceFrameAdjustSize());
}
