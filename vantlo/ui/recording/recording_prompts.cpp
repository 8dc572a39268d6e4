/*
 * Turns recording events into something visible: toasts, modal questions, a permission page and
 * error alerts. The root navigator is looked up anew through rootNavigatorKey at each call, so
 * nothing here holds on to one that may be gone. RecordingPrompts chooses the wording, the delays
 * and the actions, then hands toasts to RecordingToast and questions to showWakeModal, which runs
 * as an unawaited task with its errors logged. RootRecordingInterface offers the same to the
 * recording's state code and builds a short-lived RecordingPrompts for each prompt.
 */
#include "vantlo/ui/recording/recording_prompts.h"

#include "vantlo/state/unawaited.h"
#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/permissions/permission_guidance.h"
#include "vantlo/ui/recording/recording_toast.h"
#include "vantlo/ui/recording/wake_modal.h"
#include "vantlo/ui/root_navigator.h"

namespace vantlo {

namespace {

// Calling an empty std::function throws, so an empty one becomes a function that does nothing. The
// result is a copy, so a dialog can keep it after the RecordingPrompts it came from is gone.
std::function<void()> orNothing(const std::function<void()>& f) {
    return f ? f : [] {};
}

}  // namespace

void RecordingPrompts::showWake() const {
    RootNavigator* navigator = rootNavigatorKey.currentState();
    if (navigator == nullptr) {
        return;
    }
    // Returns while the dialog is still open. If nobody answers within 10 seconds, the dialog runs
    // the stop action itself, so an unattended computer does not leave the recording paused.
    startUnawaited(showWakeModal(navigator,
                                 {.title = QStringLiteral("Welcome back"),
                                  .message = QStringLiteral("Your recording was paused while the computer slept."),
                                  .primaryLabel = QStringLiteral("Resume"),
                                  .autoStopDelay = std::chrono::seconds(10),
                                  .primaryAction = orNothing(pauseOrResume),
                                  .stopAction = orNothing(stop)},
                                 clock),
                   loggingErrorSink());
}

void RecordingPrompts::showNotice(const QString& message) const {
    if (RootNavigator* navigator = rootNavigatorKey.currentState()) {
        RecordingToast::show(navigator, message);
    }
}

void RecordingPrompts::onThreshold(ThresholdAction action) const {
    RootNavigator* navigator = rootNavigatorKey.currentState();
    if (navigator == nullptr) {
        return;
    }
    switch (action) {
        case ThresholdAction::toast30:
            RecordingToast::show(navigator, QStringLiteral("You've been recording for 30 minutes"));
            break;
        case ThresholdAction::toast60:
            RecordingToast::show(navigator, QStringLiteral("You've been recording for 60 minutes"));
            break;
        // The recording is still running while this question is shown, so continuing needs no
        // action beyond closing the dialog, which showWakeModal adds. Calling pauseOrResume here
        // would pause it. Without an answer, stop runs after 30 seconds.
        case ThresholdAction::modal90:
            startUnawaited(showWakeModal(navigator,
                                         {.title = QStringLiteral("Still recording?"),
                                          .message = QStringLiteral("You've been recording for 90 minutes."),
                                          .primaryLabel = QStringLiteral("Continue recording"),
                                          .autoStopDelay = std::chrono::seconds(30),
                                          .primaryAction = [] {},
                                          .stopAction = orNothing(stop)},
                                         clock),
                           loggingErrorSink());
            break;
        case ThresholdAction::hardStop:
            // No question is asked at the cap. An empty stop is skipped here by hand, since it is
            // called directly and not through orNothing.
            if (stop) stop();
            RecordingToast::show(navigator, QStringLiteral("Recording capped at 2 hours and saved"));
            break;
    }
}

namespace {

// Translates by name and not by a cast, so the two enums may list their values in different
// orders. Without a default case, the compiler can warn when a new kind is not handled.
seam::PermissionKind seamKind(PermissionKind kind) {
    switch (kind) {
        case PermissionKind::screenRecording:
            return seam::PermissionKind::screenRecording;
        case PermissionKind::microphone:
            return seam::PermissionKind::microphone;
        case PermissionKind::accessibility:
            return seam::PermissionKind::accessibility;
        case PermissionKind::camera:
            return seam::PermissionKind::camera;
    }
    // Reached only by a value that matches no case above; the function must still return
    // something.
    return seam::PermissionKind::screenRecording;
}

class RootRecordingInterface final : public RecordingInterface {
public:
    // A null argument is replaced by inert permissions, so permissions_ is never null and the page
    // needs no check. The test runs before the move, so it sees the original pointer.
    explicit RootRecordingInterface(std::shared_ptr<seam::Permissions> permissions)
        : permissions_(permissions ? std::move(permissions) : std::make_shared<seam::InertPermissions>()) {}

    ViewContext currentView() const override { return ViewContext(rootNavigatorKey.currentState()); }

    // The page closes by its own buttons; its settings button goes through the permissions.
    QCoro::Task<void> showPermissionPage(ViewContext context, PermissionKind kind,
                                         ScreenRecordingPermissionPurpose purpose) override {
        // The context only decides whether to show the page at all; the page itself goes on the
        // navigator found at this moment.
        RootNavigator* navigator = rootNavigatorKey.currentState();
        if (navigator == nullptr || context.isNull()) {
            co_return;
        }
        auto* page = new PermissionDeniedScreen(permissions_, seamKind(kind), purpose);
        co_await navigator->push(Route::page(page));
    }

    void showError(const QString& message) override { AppAlerts::error(message); }

    void showNotice(const QString& message) override { RecordingPrompts{}.showNotice(message); }

    void showWake(std::function<void()> pauseOrResume, std::function<void()> stop) override {
        // This temporary ends with the statement while the dialog stays open, which works because
        // showWake gives the dialog its own copies of both callbacks.
        RecordingPrompts{.pauseOrResume = std::move(pauseOrResume), .stop = std::move(stop), .clock = nullptr}
            .showWake();
    }

    void showThreshold(ThresholdAction action, std::function<void()> pauseOrResume,
                       std::function<void()> stop) override {
        RecordingPrompts{.pauseOrResume = std::move(pauseOrResume), .stop = std::move(stop), .clock = nullptr}
            .onThreshold(action);
    }

private:
    std::shared_ptr<seam::Permissions> permissions_;
};

}  // namespace

std::shared_ptr<RecordingInterface> rootRecordingInterface(std::shared_ptr<seam::Permissions> permissions) {
    return std::make_shared<RootRecordingInterface>(std::move(permissions));
}

}  // namespace vantlo
