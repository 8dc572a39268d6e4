#pragma once

#include <map>

#include "quorvane_engine/utils/enum_names.h"
#include "vantlo_platform_interface/permission_status.h"

namespace vantlo {

// The privacy permissions a capture needs.
enum class PermissionKind { screenRecording, microphone, accessibility, camera };

inline constexpr quorvane::EnumNames permissionKindNames{std::array{
    std::pair{PermissionKind::screenRecording, std::string_view("screenRecording")},
    std::pair{PermissionKind::microphone, std::string_view("microphone")},
    std::pair{PermissionKind::accessibility, std::string_view("accessibility")},
    std::pair{PermissionKind::camera, std::string_view("camera")},
}};

// The last known status of each permission; a kind without an entry is unsupported.
class PermissionsSnapshot {
public:
    explicit PermissionsSnapshot(std::map<PermissionKind, PermissionStatus> statuses = {})
        : statuses_(std::move(statuses)) {}

    // Every kind unsupported: what start-up assumes before the first refresh.
    static PermissionsSnapshot allUnsupported() {
        return PermissionsSnapshot({{PermissionKind::screenRecording, PermissionStatus::unsupported},
                                    {PermissionKind::microphone, PermissionStatus::unsupported},
                                    {PermissionKind::accessibility, PermissionStatus::unsupported},
                                    {PermissionKind::camera, PermissionStatus::unsupported}});
    }

    const std::map<PermissionKind, PermissionStatus>& statuses() const { return statuses_; }
    PermissionStatus screenRec() const { return of(PermissionKind::screenRecording); }
    PermissionStatus microphone() const { return of(PermissionKind::microphone); }
    PermissionStatus camera() const { return of(PermissionKind::camera); }

    // A copy in which one kind has the new status.
    PermissionsSnapshot with(PermissionKind kind, PermissionStatus status) const {
        auto copy = statuses_;
        copy[kind] = status;
        return PermissionsSnapshot(std::move(copy));
    }

    bool operator==(const PermissionsSnapshot&) const = default;

private:
    PermissionStatus of(PermissionKind kind) const {
        const auto it = statuses_.find(kind);
        return it == statuses_.end() ? PermissionStatus::unsupported : it->second;
    }

    std::map<PermissionKind, PermissionStatus> statuses_;
};

}  // namespace vantlo
