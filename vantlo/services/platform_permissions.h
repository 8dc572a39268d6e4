#pragma once

#include <memory>

#include "vantlo/startup_seams.h"

namespace vantlo {

class PermissionsController;
class VantloPlatform;

// Start-up's permissions as the capture plug-in answers them, kept by one
// PermissionsController (every kind unsupported until the first refresh). No settings
// pane can be opened here.
class PlatformPermissions final : public seam::Permissions {
public:
    explicit PlatformPermissions(VantloPlatform& platform);
    ~PlatformPermissions() override;

    // The controller the recording router reads; the same statuses as this object.
    std::shared_ptr<PermissionsController> controller() const { return controller_; }

    seam::PermissionStatus status(seam::PermissionKind kind) const override;
    QCoro::Task<void> refreshAll() override;
    QCoro::Task<void> request(seam::PermissionKind kind) override;
    QCoro::Task<bool> openSettings(seam::PermissionKind kind) override;
    QCoro::Task<void> showScreenRecordingGuide() override;
    QCoro::Task<void> showAccessibilityGuide() override;
    std::uint64_t addListener(std::function<void()> listener) override;
    void removeListener(std::uint64_t id) override;

private:
    VantloPlatform& platform_;
    std::shared_ptr<PermissionsController> controller_;
};

}  // namespace vantlo
