/*
 * Reads or requests permissions through the platform and publishes the answers as snapshots to
 * listeners. A refresh replaces the whole snapshot, while a request changes one kind in it. They
 * differ on failure: a refresh logs a standard exception and ends normally, a request lets it
 * through.
 */
#include "vantlo/state/permissions_controller.h"

#include "quorvane_engine/utils/app_logger.h"

namespace vantlo {

QCoro::Task<void> PermissionsController::refreshAll() {
    try {
        // All four run at once; each is awaited in turn.
        auto screen = platform_.getScreenRecordingPermission();
        auto microphone = platform_.getMicrophonePermission();
        auto accessibility = platform_.getAccessibilityPermission();
        auto camera = platform_.getCameraPermission();
        const PermissionStatus s = co_await std::move(screen);
        const PermissionStatus m = co_await std::move(microphone);
        const PermissionStatus a = co_await std::move(accessibility);
        const PermissionStatus c = co_await std::move(camera);
        // Reached only after all four answers are in, so a snapshot never mixes new statuses with
        // ones left from before a failed refresh.
        setState(PermissionsSnapshot({{PermissionKind::screenRecording, s},
                                      {PermissionKind::microphone, m},
                                      {PermissionKind::accessibility, a},
                                      {PermissionKind::camera, c}}));
    } catch (const std::exception& e) {
        quorvane::AppLogger::permissions().error(QStringLiteral("Permission refresh failed"),
                                                  QString::fromUtf8(e.what()));
    }
}

QCoro::Task<PermissionStatus> PermissionsController::request(PermissionKind kind) {
    // Only a starting value: each case below overwrites it before it is published.
    PermissionStatus status = PermissionStatus::notDetermined;
    switch (kind) {
        case PermissionKind::screenRecording:
            status = co_await platform_.requestScreenRecordingPermission();
            break;
        case PermissionKind::microphone:
            status = co_await platform_.requestMicrophonePermission();
            break;
        case PermissionKind::camera:
            status = co_await platform_.requestCameraPermission();
            break;
        case PermissionKind::accessibility:
            // The request has no answer: the status is read afterwards.
            co_await platform_.requestAccessibilityPermission();
            status = co_await platform_.getAccessibilityPermission();
            break;
    }
    // state() is read after the await, so a status published while the user was deciding is kept
    // for the other kinds.
    setState(state().with(kind, status));
    co_return status;
}

}  // namespace vantlo
