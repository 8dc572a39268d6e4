/*
 * Normalises, copies and converts the preferences to and from JSON. copyWith and fromJson both end
 * in the three-argument constructor, so an empty folder text becomes no folder in that one place.
 */
#include "vantlo/state/global_preferences.h"

#include "quorvane_engine/utils/hashing.h"

namespace vantlo {

GlobalPreferences::GlobalPreferences(std::optional<std::string> defaultSaveLocation, bool shareAnalytics,
                                     bool shareDiagnostics)
    : defaultSaveLocation_(std::move(defaultSaveLocation)),
      shareAnalytics_(shareAnalytics),
      shareDiagnostics_(shareDiagnostics) {
    if (defaultSaveLocation_ && defaultSaveLocation_->empty()) {
        defaultSaveLocation_.reset();
    }
}

GlobalPreferences GlobalPreferences::copyWith(const Changes& changes) const {
    std::optional<std::string> folder = changes.defaultSaveLocation ? changes.defaultSaveLocation : defaultSaveLocation_;
    // Applied after the folder is chosen, so clearing wins: a change with folder "/a" and
    // clearSaveLocation set gives no folder.
    if (changes.clearSaveLocation) {
        folder.reset();
    }
    return GlobalPreferences(std::move(folder), changes.shareAnalytics.value_or(shareAnalytics_),
                             changes.shareDiagnostics.value_or(shareDiagnostics_));
}

quorvane::Json GlobalPreferences::toJson() const {
    quorvane::Json j = quorvane::Json::object();
    if (defaultSaveLocation_) {
        j["defaultSaveLocation"] = *defaultSaveLocation_;
    }
    j["shareAnalytics"] = shareAnalytics_;
    j["shareDiagnostics"] = shareDiagnostics_;
    return j;
}

GlobalPreferences GlobalPreferences::fromJson(const quorvane::Json& json) {
    namespace js = quorvane::json;
    std::optional<std::string> folder;
    if (const quorvane::Json* v = js::field(json, "defaultSaveLocation"); v && v->is_string()) {
        folder = v->get<std::string>();
    }
    // Only a JSON false turns a consent off. A missing key, null, 0 or the text "false" reads as
    // on.
    auto consent = [&](std::string_view key) {
        const quorvane::Json* v = js::field(json, key);
        return v && v->is_boolean() ? v->get<bool>() : true;
    };
    return GlobalPreferences(std::move(folder), consent("shareAnalytics"), consent("shareDiagnostics"));
}

}  // namespace vantlo

std::size_t std::hash<vantlo::GlobalPreferences>::operator()(const vantlo::GlobalPreferences& p) const noexcept {
    // Covers the same three fields as operator==, so equal preferences hash alike. An unset folder
    // enters as empty text with a false flag.
    return quorvane::hashValues(p.defaultSaveLocation().value_or(std::string()), p.defaultSaveLocation().has_value(),
                                p.shareAnalytics(), p.shareDiagnostics());
}
