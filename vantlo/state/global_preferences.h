#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "quorvane_engine/utils/json_util.h"

namespace vantlo {

// What outlives every recording: the folder for new recordings and the two sharing
// consents. Immutable.
class GlobalPreferences {
public:
    struct Changes {
        std::optional<std::string> defaultSaveLocation;
        std::optional<bool> shareAnalytics;
        std::optional<bool> shareDiagnostics;
        // Wins over a given defaultSaveLocation.
        bool clearSaveLocation = false;
    };

    // No folder, both consents on.
    GlobalPreferences() = default;
    // An empty folder text means none.
    GlobalPreferences(std::optional<std::string> defaultSaveLocation, bool shareAnalytics, bool shareDiagnostics);

    const std::optional<std::string>& defaultSaveLocation() const { return defaultSaveLocation_; }
    bool shareAnalytics() const { return shareAnalytics_; }
    bool shareDiagnostics() const { return shareDiagnostics_; }

    GlobalPreferences copyWith(const Changes& changes) const;

    // {"defaultSaveLocation" (only when set), "shareAnalytics", "shareDiagnostics"}.
    quorvane::Json toJson() const;
    // Key by key: a folder only when it is a non-empty string, a consent only when it is
    // a boolean (else on); other keys are ignored. Never throws for an object.
    static GlobalPreferences fromJson(const quorvane::Json& json);

    bool operator==(const GlobalPreferences& other) const = default;

private:
    std::optional<std::string> defaultSaveLocation_;
    bool shareAnalytics_ = true;
    bool shareDiagnostics_ = true;
};

}  // namespace vantlo

template <>
struct std::hash<vantlo::GlobalPreferences> {
    std::size_t operator()(const vantlo::GlobalPreferences& p) const noexcept;
};
