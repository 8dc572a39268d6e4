#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "quorvane_engine/utils/enum_names.h"
#include "toolkit/encodable_value.h"

namespace vantlo {

enum class SystemAudioMode { allApps, selectedApps };

inline constexpr quorvane::EnumNames systemAudioModeNames{std::array{
    std::pair{SystemAudioMode::allApps, std::string_view("allApps")},
    std::pair{SystemAudioMode::selectedApps, std::string_view("selectedApps")},
}};

// The system-audio choice: all applications, or those with the given bundle ids.
// Equality ignores the order of the ids.
class SystemAudioConfig {
public:
    SystemAudioConfig(SystemAudioMode mode, std::vector<std::string> bundleIds = {})
        : mode_(mode), bundleIds_(std::move(bundleIds)) {}

    SystemAudioMode mode() const { return mode_; }
    const std::vector<std::string>& bundleIds() const { return bundleIds_; }

    // "mode" must name a mode (no default); "bundleIds" is an optional list of Strings.
    static SystemAudioConfig fromJson(const toolkit::EncodableMap& map);
    toolkit::EncodableMap toJson() const;
    std::string toString() const;

    bool operator==(const SystemAudioConfig& other) const;

private:
    SystemAudioMode mode_;
    std::vector<std::string> bundleIds_;
};

}  // namespace vantlo

template <>
struct std::hash<vantlo::SystemAudioConfig> {
    std::size_t operator()(const vantlo::SystemAudioConfig& c) const noexcept;
};
