/*
 * Copies, stores, compares and hashes the project's caption look. Each new style is built from a
 * complete Options, with gaps filled from the current style in copyWith and from fixed defaults in
 * fromJson. No range is enforced in either path. A field added to Options must also be added to
 * copyWith, toJson, fromJson, operator== and the hash.
 */
#include "quorvane_engine/models/caption_style.h"

#include "quorvane_engine/utils/json_util.h"

#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

// Fields left empty in the changes keep their current value; a fontScale given here is stored as
// it is.
CaptionStyle CaptionStyle::copyWith(const Changes& c) const {
    return CaptionStyle(Options{
        .enabled = c.enabled.value_or(o_.enabled),
        .position = c.position.value_or(o_.position),
        .fontScale = c.fontScale.value_or(o_.fontScale),
        .textColor = c.textColor.value_or(o_.textColor),
        .background = c.background.value_or(o_.background),
    });
}

Json CaptionStyle::toJson() const {
    Json j = Json::object();
    j["enabled"] = o_.enabled;
    // Position and background are stored by name, so reordering the enumerators leaves stored
    // styles readable.
    j["position"] = captionPositionNames.nameString(o_.position);
    j["fontScale"] = json::realValue(o_.fontScale);
    j["textColor"] = o_.textColor;
    j["background"] = captionBackgroundNames.nameString(o_.background);
    return j;
}

CaptionStyle CaptionStyle::fromJson(const Json& j) {
    constexpr const char* reader = "CaptionStyle.fromJson";
    // The two names are read without a reader label and fall back to a default, whereas the
    // optional… readers below report a wrong type.
    const auto position = json::string(j, "position");
    const auto background = json::string(j, "background");
    // Kept as an optional so that a stored 0, with all four channels zero, is not mistaken for a
    // missing colour.
    const auto color = json::optionalInt(j, "textColor", reader);
    return CaptionStyle(Options{
        .enabled = json::optionalBool(j, "enabled", reader).value_or(false),
        .position = position ? captionPositionNames.fromName(*position, CaptionPosition::bottom)
                             : CaptionPosition::bottom,
        .fontScale = json::optionalReal(j, "fontScale", reader).value_or(1.0),
        // A colour keeps its four 8-bit channels.
        .textColor = color ? static_cast<std::uint32_t>(*color) : 0xFFFFFFFFu,
        .background = background ? captionBackgroundNames.fromName(*background, CaptionBackground::box)
                                 : CaptionBackground::box,
    });
}

bool CaptionStyle::operator==(const CaptionStyle& other) const {
    const Options& a = o_;
    const Options& b = other.o_;
    // The font scales are compared exactly, so even a rounding difference makes two styles
    // unequal.
    return a.enabled == b.enabled && a.position == b.position && a.fontScale == b.fontScale &&
           a.textColor == b.textColor && a.background == b.background;
}

}  // namespace quorvane

// Covers the fields compared by operator==, so equal styles are hashed from equal values.
std::size_t std::hash<quorvane::CaptionStyle>::operator()(const quorvane::CaptionStyle& s) const noexcept {
    return quorvane::hashValues(s.enabled(), static_cast<int>(s.position()), s.fontScale(), s.textColor(),
                                static_cast<int>(s.background()));
}
