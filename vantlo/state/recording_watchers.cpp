/*
 * Reacts to what happens around a recording: shortcuts, sleep and wake, long durations and
 * failures. HotkeyController and SleepObserver turn platform events into router actions;
 * LongRecordingWatcher and RecordingFailureAlerts listen to the recording controller's state and
 * call a function they were given. The first two finish their setup after a platform call, and the
 * shared alive_ flag tells the waiting coroutine whether its object still exists. A listener id of
 * 0 means that none is registered, so a second dispose finds no listener to remove.
 */
#include "vantlo/state/recording_watchers.h"

#include <array>
#include <chrono>
#include <utility>

#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/state/recording_controller.h"
#include "vantlo/state/unawaited.h"

namespace vantlo {

using toolkit::EncodableMap;
using toolkit::EncodableValue;

namespace {

const std::string* textAt(const EncodableMap& map, const char* key) {
    const EncodableValue* v = map.find(EncodableValue(key));
    return v == nullptr ? nullptr : v->string();
}

// Text for the log from a value of unknown kind. Integers are tested before isNumber so that a
// large id is not printed through a double. A list or a map gives its type name.
QString describe(const EncodableValue* v) {
    if (v == nullptr || v->isNull()) {
        return QStringLiteral("null");
    }
    if (const auto* s = v->string()) {
        return QString::fromStdString(*s);
    }
    if (v->isInteger()) {
        return QString::number(v->integerValue());
    }
    if (v->isNumber()) {
        return QString::number(v->numberValue());
    }
    return QString::fromStdString(v->typeName());
}

}  // namespace

HotkeyController::HotkeyController(VantloPlatform& platform, RecordingActionRouter& router, ContextProvider context)
    : platform_(platform), router_(router), context_(std::move(context)) {
    // A constructor cannot await, so the setup runs on its own and its exceptions go to the error
    // sink.
    startUnawaited(setUp(), loggingErrorSink());
}

HotkeyController::~HotkeyController() {
    *alive_ = false;
    subscription_.reset();
}

QCoro::Task<void> HotkeyController::setUp() {
    // A copy of the shared pointer, not the member: the object may be destroyed during the await,
    // and then this flag can still be read while the members cannot.
    const auto alive = alive_;
    co_await platform_.registerRecordingHotkeys();
    if (!*alive) {
        co_return;
    }
    // Subscribed after the registration: if that throws, subscription_ stays null and listening()
    // false.
    subscription_ = platform_.hotkeyEvents().listen([this](const EncodableMap& event) { onEvent(event); });
}

void HotkeyController::onEvent(const EncodableMap& event) {
    const std::string* action = textAt(event, "action");
    if (action != nullptr && *action == "start") {
        // Starting needs a view. Without a provider, or with a null context, the shortcut does
        // nothing; stop and pauseToggle need no view.
        const ViewContext context = context_ ? context_() : ViewContext();
        if (!context.isNull()) {
            startUnawaited(router_.start(context), loggingErrorSink());
        }
    } else if (action != nullptr && *action == "stop") {
        startUnawaited(router_.stop(), loggingErrorSink());
    } else if (action != nullptr && *action == "pauseToggle") {
        startUnawaited(router_.pauseOrResume(), loggingErrorSink());
    } else if (const std::string* kind = textAt(event, "event"); kind != nullptr && *kind == "conflict") {
        quorvane::AppLogger::platform().warning(QStringLiteral("Hotkey conflict on id ") +
                                                describe(event.find(EncodableValue("id"))));
    }
}

QCoro::Task<void> HotkeyController::dispose() {
    // Moved out before the cancel, so listening() is false already while the shortcuts are still
    // being removed.
    if (auto sub = std::move(subscription_)) {
        sub->cancel();
    }
    co_await platform_.unregisterRecordingHotkeys();
}

SleepObserver::SleepObserver(VantloPlatform& platform, RecordingActionRouter& router,
                             std::shared_ptr<toolkit::ProviderContainer> container, std::function<void()> onWake)
    : platform_(platform), router_(router), container_(std::move(container)), onWake_(std::move(onWake)) {
    startUnawaited(setUp(), loggingErrorSink());
}

SleepObserver::~SleepObserver() {
    *alive_ = false;
    dispose();
}

QCoro::Task<void> SleepObserver::setUp() {
    const auto alive = alive_;
    co_await platform_.startSleepObserver();
    if (!*alive) {
        co_return;
    }
    subscription_ = platform_.sleepEvents().listen([this](const EncodableMap& event) { onEvent(event); });
    const auto controller = container_->read(recordingControllerProvider);
    // Taken before listening, so that the first state reported is compared with the real status
    // and not with the idle default.
    lastStatus_ = controller->state().status();
    stateListener_ = controller->addListener([this](const std::shared_ptr<const RecordingState>& state) {
        const RecordingStatus now = state->status();
        // The mark lasts as long as the pause and ends when paused is left, by a resume or a stop.
        // Going from recording to paused keeps it, which lets onEvent set it before the pause has
        // taken effect.
        if (lastStatus_ == RecordingStatus::paused && now != RecordingStatus::paused) {
            pausedBySleep_ = false;
        }
        lastStatus_ = now;
    });
}

void SleepObserver::onEvent(const EncodableMap& event) {
    const std::string* kind = textAt(event, "event");
    if (kind == nullptr) {
        return;
    }
    if (*kind == "willSleep") {
        // pauseOrResume is a toggle: called for a recording the user had already paused, it would
        // resume it as the computer goes to sleep.
        if (container_->read(recordingControllerProvider)->state().status() == RecordingStatus::recording) {
            pausedBySleep_ = true;
            startUnawaited(router_.pauseOrResume(), loggingErrorSink());
        }
    } else if (*kind == "didWake") {
        // Nothing is offered if the pause was not made here or has ended since. The mark stays
        // set, so a second wake during the same pause asks again.
        if (pausedBySleep_ && onWake_) {
            onWake_();
        }
    }
}

void SleepObserver::dispose() {
    subscription_.reset();
    if (stateListener_ != 0) {
        container_->read(recordingControllerProvider)->removeListener(stateListener_);
        stateListener_ = 0;
    }
}

LongRecordingWatcher::LongRecordingWatcher(std::shared_ptr<toolkit::ProviderContainer> container,
                                           std::function<void(ThresholdAction)> onThreshold)
    : container_(std::move(container)), onThreshold_(std::move(onThreshold)) {
    listener_ = container_->read(recordingControllerProvider)
                    ->addListener([this](const std::shared_ptr<const RecordingState>& state) { onState(*state); });
}

LongRecordingWatcher::~LongRecordingWatcher() { dispose(); }

void LongRecordingWatcher::dispose() {
    if (listener_ != 0) {
        container_->read(recordingControllerProvider)->removeListener(listener_);
        listener_ = 0;
    }
}

void LongRecordingWatcher::onState(const RecordingState& state) {
    const RecordingStatus s = state.status();
    // Forgets the reports once a recording has ended, for the next one. Paused and processing keep
    // them, so a take resumed after 40 minutes does not report 30 again.
    if (s == RecordingStatus::idle || s == RecordingStatus::error || s == RecordingStatus::completed) {
        fired_.clear();
        return;
    }
    using std::chrono::seconds;
    static constexpr std::array thresholds{std::pair{seconds(1800), ThresholdAction::toast30},
                                           std::pair{seconds(3600), ThresholdAction::toast60},
                                           std::pair{seconds(5400), ThresholdAction::modal90},
                                           std::pair{seconds(7200), ThresholdAction::hardStop}};
    // A jump from 1700 s to 3700 s between two states reports toast30 and then toast60 in one
    // call.
    for (const auto& [at, action] : thresholds) {
        if (state.duration() >= at && !fired_.contains(action)) {
            // Marked before the callback: that may change the recording's state and so lead back
            // into this method, where the same threshold must not fire again.
            fired_.insert(action);
            if (onThreshold_) {
                onThreshold_(action);
            }
        }
    }
}

// An empty show is replaced by a function that logs a warning, so show_ can be called without a
// test.
RecordingFailureAlerts::RecordingFailureAlerts(std::shared_ptr<toolkit::ProviderContainer> container, Show show)
    : container_(std::move(container)),
      show_(show ? std::move(show) : Show([](const QString& message) {
          quorvane::AppLogger::recording().warning(QStringLiteral("Recording failed"), message);
      })) {
    const auto controller = container_->read(recordingControllerProvider);
    lastStatus_ = controller->state().status();
    listener_ = controller->addListener([this](const std::shared_ptr<const RecordingState>& state) {
        const RecordingStatus previous = std::exchange(lastStatus_, state->status());
        // On the change of status only: a later copy of the ended state says nothing new.
        const bool ended = state->status() == RecordingStatus::error || state->status() == RecordingStatus::completed;
        // Going from paused to completed with a message shows it; an ended state with no message,
        // or an empty one, shows nothing.
        if (ended && previous != state->status() && state->error() && !state->error()->isEmpty()) {
            show_(*state->error());
        }
    });
}

RecordingFailureAlerts::~RecordingFailureAlerts() { dispose(); }

void RecordingFailureAlerts::dispose() {
    if (listener_ != 0) {
        container_->read(recordingControllerProvider)->removeListener(listener_);
        listener_ = 0;
    }
}

}  // namespace vantlo
