#pragma once

#include <qcoro/qcorotask.h>

#include "toolkit/provider_container.h"
#include "toolkit/state_notifier.h"
#include "vantlo/state/permissions_snapshot.h"
#include "vantlo_platform_interface/vantlo_platform.h"

namespace vantlo {

// Keeps the last known permission statuses, read and asked for through the capture
// plug-in.
class PermissionsController : public toolkit::StateNotifier<PermissionsSnapshot> {
public:
    PermissionsController(VantloPlatform& platform, PermissionsSnapshot initial)
        : StateNotifier(std::move(initial)), platform_(platform) {}

    // Asks all four at once; a failure keeps the previous snapshot whole and is logged.
    QCoro::Task<void> refreshAll();
    // The status after asking; a failure publishes nothing and reaches the caller.
    QCoro::Task<PermissionStatus> request(PermissionKind kind);

private:
    VantloPlatform& platform_;
};

inline const toolkit::Provider<PermissionsController> permissionsControllerProvider{
    "permissionsControllerProvider", [](const toolkit::ProviderContainer&) -> std::shared_ptr<PermissionsController> {
        throw toolkit::ProviderNotOverriddenException(
            "Override permissionsControllerProvider in main() with a real instance");
    }};

}  // namespace vantlo
