/*
 * Turns a request to start, stop, pause or resume into calls on the recording and countdown
 * controllers, which it looks up in the provider container at each call. A start runs its checks
 * in order (required update, a start being possible, permission, save folder), then goes to
 * doStart at once or when the countdown ends. doStart gathers the settings of that moment and
 * hands them over as a live or a device start. Callbacks that may outlast the router share its
 * alive_ flag and test it before they touch the router.
 */
#include "vantlo/state/recording_action_router.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/state/countdown_controller.h"
#include "vantlo/state/global_preferences_controller.h"
#include "vantlo/state/permissions_controller.h"
#include "vantlo/state/recording_controller.h"
#include "vantlo/state/recording_settings_controller.h"
#include "vantlo/update/required_update_gate.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/state/window_mode_controller.h"

namespace vantlo {

namespace {

// Any exception while reading becomes null, so a caller can treat a controller that cannot be made
// as absent and go on with a default.
template <typename T>
std::shared_ptr<T> tryRead(const toolkit::ProviderContainer& container, const toolkit::Provider<T>& provider) {
    try {
        return container.read(provider);
    } catch (...) {
        return nullptr;
    }
}

// The finished task a callback returns when there is nothing left to do, since its type demands a
// task.
QCoro::Task<void> nothing() { co_return; }

// The configured save folder, when the preferences name one.
std::optional<QString> configuredSaveFolder(const toolkit::ProviderContainer& container) {
    if (const auto preferences = tryRead(container, globalPreferencesControllerProvider)) {
        if (const auto& location = preferences->state().defaultSaveLocation()) {
            return QString::fromStdString(*location);
        }
    }
    return std::nullopt;
}

// unsupported passes as well: where the platform has no such permission there is nothing to grant.
// Every other status is refused.
bool allowed(PermissionStatus status) {
    return status == PermissionStatus::granted || status == PermissionStatus::unsupported;
}

// The flag is a parameter of its own because the router may be destroyed before the countdown
// fires; it is read before the router pointer is used. The step is started and not awaited, so its
// failure goes to the logging sink.
void runDetached(std::shared_ptr<bool> alive, RecordingActionRouter* router, ViewContext context,
                 QCoro::Task<void> (RecordingActionRouter::*step)(ViewContext)) {
    if (*alive) {
        startUnawaited((router->*step)(context), loggingErrorSink());
    }
}

}  // namespace

RecordingActionRouter::RecordingActionRouter(std::shared_ptr<toolkit::ProviderContainer> container, PageShower pages,
                                             ErrorShower showError)
    : container_(std::move(container)), pages_(std::move(pages)), showError_(std::move(showError)) {}

std::unique_ptr<RecordingActionRouter> RecordingActionRouter::forInterface(
    std::shared_ptr<toolkit::ProviderContainer> container, std::shared_ptr<RecordingInterface> interface) {
    // Without an interface both showers stay empty. With one, each closure holds its own
    // reference, which keeps the interface alive as long as the router has them.
    if (!interface) {
        return std::make_unique<RecordingActionRouter>(std::move(container));
    }
    return std::make_unique<RecordingActionRouter>(
        std::move(container),
        [interface](ViewContext context, PermissionKind kind, ScreenRecordingPermissionPurpose purpose) {
            return interface->showPermissionPage(context, kind, purpose);
        },
        [interface](const QString& message) { interface->showError(message); });
}

// The flag itself lives on in the closures that copied it; setting it to false is how they learn
// that the router is gone.
RecordingActionRouter::~RecordingActionRouter() { *alive_ = false; }

bool RecordingActionRouter::requiredUpdatePending() const {
    return vantlo::requiredUpdatePending(*container_);
}

// Falls back to the primary screen when the pointer is on none, and to an empty name when there is
// no screen at all.
QString RecordingActionRouter::screenUnderPointer() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen == nullptr ? QString() : screen->name();
}

QCoro::Task<void> RecordingActionRouter::start(ViewContext context) {
    if (requiredUpdatePending()) {
        co_return;
    }
    // Read once, before the first wait, so a change made while the permission is being asked does
    // not affect this start. Without the settings controller it stays 0 and the recording starts
    // without a countdown.
    int countdown = 0;
    if (const auto settings = tryRead(*container_, recordingSettingsControllerProvider)) {
        countdown = settings->state().countdownSeconds();
    }
    const auto controller = container_->read(recordingControllerProvider);
    // A start that cannot happen shows no countdown: one running, starting or being saved.
    if (!controller->canStart() || container_->read(countdownControllerProvider)->state().active) {
        co_return;
    }
    if (!controller->state().selectedSourceId() || !controller->state().selectedSourceKind()) {
        // Nothing chosen yet (a shortcut on a fresh start): the display under the pointer.
        controller->selectSource(screenUnderPointer(), RecordingSource::screen);
    }
    // Copied after the selection above, so that a display chosen just now is seen here. Only a
    // device source with an id takes the camera check; everything else needs screen recording.
    const RecordingState state = controller->state();
    const bool device = state.selectedSourceKind() == RecordingSource::device && state.selectedSourceId();
    bool ok = false;
    if (device) {
        ok = co_await deviceCameraCheck(context);
    } else {
        ok = co_await screenRecordingCheck(context, ScreenRecordingPermissionPurpose::screenCapture);
    }
    if (!ok) {
        co_return;
    }
    // Looked at before the countdown, so that the user does not wait for a start that is then
    // refused. A live start checks the folder again in the controller, as it may change meanwhile.
    if (const auto problem = controller->saveFolderProblem(configuredSaveFolder(*container_))) {
        quorvane::AppLogger::recording().warning(QStringLiteral("Start refused: the save folder cannot take a movie"));
        if (showError_) showError_(*problem);
        co_return;
    }
    if (countdown > 0) {
        // The countdown can end after the router is destroyed, so its callback carries the flag
        // and leaves the decision to runDetached.
        auto alive = alive_;
        container_->read(countdownControllerProvider)->run(
            [alive, this, context] { runDetached(alive, this, context, &RecordingActionRouter::doStart); }, countdown);
        co_return;
    }
    co_await doStart(context);
}

// The second half of a start, run directly or by the countdown. The required update is checked
// again because one may have become known while the countdown ran.
QCoro::Task<void> RecordingActionRouter::doStart(ViewContext context) {
    if (requiredUpdatePending()) {
        co_return;
    }
    // Stays unset when the permissions cannot be read; the recording controller then skips its own
    // permission check.
    std::optional<PermissionsSnapshot> snapshot;
    if (const auto permissions = tryRead(*container_, permissionsControllerProvider)) {
        snapshot = permissions->state();
    }
    std::optional<MicrophoneConfig> microphone;
    std::optional<SystemAudioConfig> systemAudio;
    std::optional<CameraConfig> camera;
    // In this order: one that cannot be read leaves itself and the later ones unset.
    if (const auto mic = tryRead(*container_, microphoneControllerProvider)) {
        microphone = mic->state();
        if (const auto audio = tryRead(*container_, systemAudioControllerProvider)) {
            systemAudio = audio->state();
            if (const auto cam = tryRead(*container_, cameraControllerProvider)) {
                camera = cam->state();
            }
        }
    }
    const std::optional<QString> saveLocation = configuredSaveFolder(*container_);
    auto alive = alive_;
    // Kept by the controller across its own waits, so it tests the flag before using the router.
    // It captures a copy of the flag and of the context, not references to locals.
    PermissionDeniedCallback denied = [this, alive, context](PermissionKind kind) -> QCoro::Task<void> {
        if (!*alive) {
            return nothing();
        }
        return showPermissionPage(context, kind, ScreenRecordingPermissionPurpose::screenCapture);
    };
    const auto controller = container_->read(recordingControllerProvider);
    const RecordingState state = controller->state();
    // Source kind and id are read afresh here, so the selection at the end of the countdown
    // decides between the two starts. A device start passes on neither system audio nor camera
    // settings, as the device itself is the picture.
    if (state.selectedSourceKind() == RecordingSource::device && state.selectedSourceId()) {
        RecordingController::DeviceStart start{.saveFolder = saveLocation,
                                               .deviceId = state.selectedSourceId()->toStdString(),
                                               .microphone = microphone,
                                               .onPermissionDenied = denied,
                                               .permissions = snapshot};
        co_await controller->startDeviceRecording(std::move(start));
    } else {
        RecordingController::LiveStart start{.microphone = microphone,
                                             .systemAudio = systemAudio,
                                             .camera = camera,
                                             .permissions = snapshot,
                                             .saveFolder = saveLocation,
                                             .onPermissionDenied = denied};
        co_await controller->startRecording(std::move(start));
    }
}

// While a countdown is active no recording has been started by it yet, so cancelling it is the
// whole stop and the controller is left alone.
QCoro::Task<void> RecordingActionRouter::stop() {
    const auto countdown = container_->read(countdownControllerProvider);
    if (countdown->state().active) {
        countdown->cancel();
        co_return;
    }
    const auto controller = container_->read(recordingControllerProvider);
    co_await controller->stopRecording();
}

// Acts in two states only: recording pauses and paused resumes. In any other state, such as
// processing, the call does nothing.
QCoro::Task<void> RecordingActionRouter::pauseOrResume() {
    const auto controller = container_->read(recordingControllerProvider);
    const RecordingStatus status = controller->state().status();
    if (status == RecordingStatus::recording) {
        co_await controller->pauseRecording();
    } else if (status == RecordingStatus::paused) {
        co_await controller->resumeRecording();
    }
}

QCoro::Task<bool> RecordingActionRouter::ensureScreenRecording(ViewContext context) {
    return screenRecordingCheck(context, ScreenRecordingPermissionPurpose::screenCapture);
}

QCoro::Task<bool> RecordingActionRouter::ensureSystemAudioPermission(ViewContext context) {
    return screenRecordingCheck(context, ScreenRecordingPermissionPurpose::systemAudio);
}

// Answers whether a start may go on. The statuses are refreshed first, so a permission granted
// since the last look counts; only then is the user asked. After a request just granted will do,
// while the refreshed status may also be unsupported.
QCoro::Task<bool> RecordingActionRouter::screenRecordingCheck(ViewContext context,
                                                              ScreenRecordingPermissionPurpose purpose) {
    const auto permissions = tryRead(*container_, permissionsControllerProvider);
    if (!permissions) {
        co_return true;
    }
    co_await permissions->refreshAll();
    if (allowed(permissions->state().screenRec())) {
        co_return true;
    }
    const PermissionStatus answer = co_await permissions->request(PermissionKind::screenRecording);
    if (answer == PermissionStatus::granted) {
        co_return true;
    }
    quorvane::AppLogger::permissions().warning(
        QStringLiteral("Screen Recording not granted at record-start (status: PermissionStatus.%1); showing deny panel")
            .arg(QString::fromStdString(permissionStatusNames.nameString(answer))));
    // The page only explains. Whatever the user does on it, this attempt still answers false, and
    // a new start has to be made.
    if (!context.isNull()) {
        co_await showPermissionPage(context, PermissionKind::screenRecording, purpose);
    }
    co_return false;
}

// Unlike the screen check this uses the status already held, without a refresh, and asks only when
// it is notDetermined. A denied camera goes straight to the page.
QCoro::Task<bool> RecordingActionRouter::deviceCameraCheck(ViewContext context) {
    const auto permissions = tryRead(*container_, permissionsControllerProvider);
    if (!permissions) {
        co_return true;
    }
    const PermissionStatus status = permissions->state().camera();
    if (allowed(status)) {
        co_return true;
    }
    if (status == PermissionStatus::notDetermined) {
        const PermissionStatus answer = co_await permissions->request(PermissionKind::camera);
        if (answer == PermissionStatus::granted) {
            co_return true;
        }
    }
    if (!context.isNull()) {
        co_await showPermissionPage(context, PermissionKind::camera, ScreenRecordingPermissionPurpose::screenCapture);
    }
    co_return false;
}

// Opens the panel, waits until the page is left and goes back to the bar. The context is tested
// again after the first wait because it may have gone meanwhile; the bar is then still restored,
// though no page was shown.
QCoro::Task<void> RecordingActionRouter::showPermissionPage(ViewContext context, PermissionKind kind,
                                                            ScreenRecordingPermissionPurpose purpose) {
    if (context.isNull()) {
        co_return;
    }
    const auto modes = tryRead(*container_, windowModeControllerProvider);
    if (modes) {
        co_await modes->showPanel();
    }
    if (!context.isNull() && pages_) {
        co_await pages_(context, kind, purpose);
    }
    if (modes) {
        co_await modes->showBar();
    }
}

}  // namespace vantlo
