/*
 * Holds the overlay settings as a value that is built once and then replaced rather than edited.
 * Defaults, copyWith and fromJson all end in the constructor taking Fields, which removes
 * duplicate disabled keys and derives a sorted copy of them. The list in its given order is what
 * toJson writes; the sorted one serves lookup and equality.
 */
#include "quorvane_engine/models/keystroke_overlay_settings.h"

#include "quorvane_engine/utils/json_util.h"

#include <algorithm>
#include <string>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

namespace {

// Keeps the first appearance of each key in the given order. The second list, seen, stays sorted
// so that lower_bound yields either the equal key or the place to insert a new one: 5, 3, 5, 1
// gives out = 5, 3, 1 and seen = 1, 3, 5.
std::vector<std::int64_t> withoutDuplicates(const std::vector<std::int64_t>& keys) {
    std::vector<std::int64_t> out;
    out.reserve(keys.size());
    std::vector<std::int64_t> seen;
    for (const auto k : keys) {
        const auto it = std::lower_bound(seen.begin(), seen.end(), k);
        if (it == seen.end() || *it != k) {
            seen.insert(it, k);
            out.push_back(k);
        }
    }
    return out;
}

// The value under key unless absent or null; throws when present with the wrong type.
template <typename Read>
auto optionalTyped(const Json& j, const char* key, Read read, const char* what) -> decltype(read(nullptr)) {
    const Json* v = json::field(j, key);
    if (v == nullptr || v->is_null()) {
        return std::nullopt;
    }
    // The value is present here, so an empty result from read can only mean a type it does not
    // accept. Absent and null have already returned an empty optional, which callers turn into a
    // default with value_or.
    auto value = read(v);
    if (!value) {
        throw FormatException(std::string("Keystroke overlay \"") + key + "\" is not " + what);
    }
    return value;
}

}  // namespace

KeystrokeOverlaySettings::KeystrokeOverlaySettings() : KeystrokeOverlaySettings(Fields{}) {}

KeystrokeOverlaySettings::KeystrokeOverlaySettings(Fields f)
    : enabled_(f.enabled),
      position_(f.position),
      labelScale_(f.labelScale),
      fadeSecs_(f.fadeSecs),
      showSingleKeyShortcuts_(f.showSingleKeyShortcuts),
      showTimeline_(f.showTimeline),
      singleBox_(f.singleBox),
      disabledKeys_(withoutDuplicates(f.disabledKeys)),
      sortedKeys_(disabledKeys_) {
    // sortedKeys_ begins as a copy of disabledKeys_, so it must stay declared after it: members
    // are initialised in declaration order. isKeyEnabled and operator== rely on this sort.
    std::sort(sortedKeys_.begin(), sortedKeys_.end());
}

// An unset optional keeps the present value, while a set but empty disabledKeys clears the list.
// New keys need no preparation, as the constructor drops duplicates and sorts.
KeystrokeOverlaySettings KeystrokeOverlaySettings::copyWith(const Changes& c) const {
    return KeystrokeOverlaySettings(Fields{
        .enabled = c.enabled.value_or(enabled_),
        .position = position_,
        .labelScale = c.labelScale.value_or(labelScale_),
        .fadeSecs = fadeSecs_,
        .showSingleKeyShortcuts = c.showSingleKeyShortcuts.value_or(showSingleKeyShortcuts_),
        .showTimeline = c.showTimeline.value_or(showTimeline_),
        .singleBox = c.singleBox.value_or(singleBox_),
        .disabledKeys = c.disabledKeys.value_or(disabledKeys_),
    });
}

KeystrokeOverlaySettings KeystrokeOverlaySettings::fromJson(const Json& j) {
    if (!j.is_object()) {
        throw FormatException("Keystroke overlay settings are not an object");
    }
    Fields f;
    // The fallbacks in these reads repeat the defaults in Fields. Change both together, or a file
    // lacking a key will load differently from a default-constructed object.
    f.enabled = optionalTyped(j, "enabled", json::asBool, "a boolean").value_or(false);
    if (const auto name = json::string(j, "position")) {
        f.position = keystrokePositionNames.fromName(*name, KeystrokePosition::centerBottom);
    }
    f.labelScale = optionalTyped(j, "labelScale", json::asReal, "a number").value_or(1.0);
    f.fadeSecs = optionalTyped(j, "fadeSecs", json::asReal, "a number").value_or(2.0);
    f.showSingleKeyShortcuts = optionalTyped(j, "showSingleKeyShortcuts", json::asBool, "a boolean").value_or(false);
    f.showTimeline = optionalTyped(j, "showTimeline", json::asBool, "a boolean").value_or(true);
    f.singleBox = optionalTyped(j, "singleBox", json::asBool, "a boolean").value_or(false);
    if (const Json* keys = json::field(j, "disabledKeys"); keys != nullptr && !keys->is_null()) {
        if (!keys->is_array()) {
            throw FormatException("Keystroke overlay \"disabledKeys\" is not an array");
        }
        for (const auto& k : *keys) {
            // One bad entry rejects the whole settings object instead of being skipped. Repeated
            // entries are accepted here and removed by the constructor.
            const auto t = json::asStrictInt(&k);
            if (!t) {
                throw FormatException("Keystroke overlay \"disabledKeys\" holds a non-integer");
            }
            f.disabledKeys.push_back(*t);
        }
    }
    return KeystrokeOverlaySettings(std::move(f));
}

Json KeystrokeOverlaySettings::toJson() const {
    Json j = Json::object();
    j["enabled"] = enabled_;
    j["position"] = keystrokePositionNames.nameString(position_);
    j["labelScale"] = json::realValue(labelScale_);
    j["fadeSecs"] = json::realValue(fadeSecs_);
    j["showSingleKeyShortcuts"] = showSingleKeyShortcuts_;
    j["showTimeline"] = showTimeline_;
    j["singleBox"] = singleBox_;
    j["disabledKeys"] = disabledKeys_;
    return j;
}

bool KeystrokeOverlaySettings::isKeyEnabled(std::int64_t eventMicros) const {
    // An event is identified by its time alone, so events sharing a timestamp are hidden or shown
    // together.
    return !std::binary_search(sortedKeys_.begin(), sortedKeys_.end(), eventMicros);
}

bool KeystrokeOverlaySettings::operator==(const KeystrokeOverlaySettings& o) const {
    // Comparing the sorted lists makes 5, 3 equal to 3, 5. The hash below has to treat such
    // settings alike too.
    return enabled_ == o.enabled_ && position_ == o.position_ && labelScale_ == o.labelScale_ &&
           fadeSecs_ == o.fadeSecs_ && showSingleKeyShortcuts_ == o.showSingleKeyShortcuts_ &&
           showTimeline_ == o.showTimeline_ && singleBox_ == o.singleBox_ && sortedKeys_ == o.sortedKeys_;
}

}  // namespace quorvane

std::size_t std::hash<quorvane::KeystrokeOverlaySettings>::operator()(
    const quorvane::KeystrokeOverlaySettings& s) const noexcept {
    // A sum of mixed member hashes: independent of the order the keys were added in.
    std::size_t keys = 0;
    // Unsigned addition wraps and does not depend on order, so the unsorted list can be used
    // directly. The constant added for each key lets a key whose own hash is 0 still change the
    // sum.
    for (const auto k : s.disabledKeys()) {
        keys += std::hash<std::int64_t>{}(k) * 0x9e3779b97f4a7c15ULL + 0x632be59bd9b4e019ULL;
    }
    return quorvane::hashValues(s.enabled(), static_cast<int>(s.position()), s.labelScale(), s.fadeSecs(),
                                s.showSingleKeyShortcuts(), s.showTimeline(), s.singleBox(), keys);
}
