#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quorvane_engine/utils/enum_names.h"

namespace vantlo {

// What the system allows for one privacy permission; travels by name.
enum class PermissionStatus { granted, denied, notDetermined, restricted, unsupported };

inline constexpr quorvane::EnumNames permissionStatusNames{std::array{
    std::pair{PermissionStatus::granted, std::string_view("granted")},
    std::pair{PermissionStatus::denied, std::string_view("denied")},
    std::pair{PermissionStatus::notDetermined, std::string_view("notDetermined")},
    std::pair{PermissionStatus::restricted, std::string_view("restricted")},
    std::pair{PermissionStatus::unsupported, std::string_view("unsupported")},
}};

struct PermissionStatusCodec {
    // Exact names only; null and anything else read as notDetermined.
    static PermissionStatus fromWire(const std::optional<std::string>& wire) {
        return wire ? permissionStatusNames.fromName(*wire, PermissionStatus::notDetermined)
                    : PermissionStatus::notDetermined;
    }
    static std::string toWire(PermissionStatus status) { return permissionStatusNames.nameString(status); }
};

}  // namespace vantlo
