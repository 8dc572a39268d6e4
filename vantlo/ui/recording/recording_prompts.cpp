#include "vantlo/ui/recording/recording_prompts.h"

#include "vantlo/state/unawaited.h"
#include "vantlo/ui/recording/recording_toast.h"
#include "vantlo/ui/recording/wake_modal.h"
#include "vantlo/ui/root_navigator.h"

namespace vantlo {

namespace {

std::function<void()> orNothing(const std::function<void()>& f) {
    return f ? f : [] {};
}

}  // namespace

void RecordingPrompts::showWake() const {
    RootNavigator* navigator = rootNavigatorKey.currentState();
    if (navigator == nullptr) {
        return;
    }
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
            if (stop) stop();
            RecordingToast::show(navigator, QStringLiteral("Recording capped at 2 hours and saved"));
            break;
    }
}

}  // namespace vantlo
