/*
 * Fits start-up's permission interface onto one shared PermissionsController. Requests and
 * refreshes are passed down to the controller, and status() only reads the state it currently
 * holds. Two small translators convert between the seam's enums and the controller's. The guides
 * bypass the controller and go straight to the platform, so the platform must outlive this object.
 */
#include "vantlo/services/platform_permissions.h"

#include "vantlo/state/permissions_controller.h"
#include "vantlo_platform_interface/vantlo_platform.h"

namespace vantlo {

namespace {

// Translated by name and not by a cast, so the two enums may order their values differently. The
// return after the switch is reached only by a value that no case lists.
PermissionKind kindOf(seam::PermissionKind kind) {
    switch (kind) {
        case seam::PermissionKind::screenRecording: return PermissionKind::screenRecording;
        case seam::PermissionKind::microphone: return PermissionKind::microphone;
        case seam::PermissionKind::accessibility: return PermissionKind::accessibility;
        case seam::PermissionKind::camera: return PermissionKind::camera;
    }
    return PermissionKind::camera;
}

// A value that no case lists becomes unsupported, the same answer status() gives for a kind
// without an entry.
seam::PermissionStatus statusOf(PermissionStatus status) {
    switch (status) {
        case PermissionStatus::granted: return seam::PermissionStatus::granted;
        case PermissionStatus::denied: return seam::PermissionStatus::denied;
        case PermissionStatus::notDetermined: return seam::PermissionStatus::notDetermined;
        case PermissionStatus::restricted: return seam::PermissionStatus::restricted;
        case PermissionStatus::unsupported: return seam::PermissionStatus::unsupported;
    }
    return seam::PermissionStatus::unsupported;
}

}  // namespace

PlatformPermissions::PlatformPermissions(VantloPlatform& platform)
    : platform_(platform),
      controller_(std::make_shared<PermissionsController>(platform, PermissionsSnapshot::allUnsupported())) {}

PlatformPermissions::~PlatformPermissions() = default;

// Answers at once from memory, without a wait. A kind missing from the map reads as unsupported,
// so callers need no separate check for absence.
seam::PermissionStatus PlatformPermissions::status(seam::PermissionKind kind) const {
    const auto& statuses = controller_->state().statuses();
    const auto it = statuses.find(kindOf(kind));
    return it == statuses.end() ? seam::PermissionStatus::unsupported : statusOf(it->second);
}

QCoro::Task<void> PlatformPermissions::refreshAll() {
    const auto controller = controller_;
    co_await controller->refreshAll();
}

QCoro::Task<void> PlatformPermissions::request(seam::PermissionKind kind) {
    // Keeps the controller alive across the wait, whoever drops this object meanwhile.
    const auto controller = controller_;
    co_await controller->request(kindOf(kind));
}

QCoro::Task<bool> PlatformPermissions::openSettings(seam::PermissionKind) {
    // This desktop has no privacy pane to open.
    co_return false;
}

QCoro::Task<void> PlatformPermissions::showScreenRecordingGuide() {
    co_await platform_.showScreenRecordingPermissionGuide();
}

QCoro::Task<void> PlatformPermissions::showAccessibilityGuide() { co_await platform_.showAccessibilityPermissionGuide(); }

std::uint64_t PlatformPermissions::addListener(std::function<void()> listener) {
    // The controller hands its state to listeners; it is dropped here, so a listener asks status()
    // for what it needs. The id is the controller's own, which is why removeListener() can pass it
    // straight back.
    return controller_->addListener([listener = std::move(listener)](const auto&) { listener(); });
}

void PlatformPermissions::removeListener(std::uint64_t id) { controller_->removeListener(id); }

}  // namespace vantlo
