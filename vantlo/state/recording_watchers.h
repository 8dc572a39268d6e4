#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include <QString>

#include <qcoro/qcorotask.h>

#include "toolkit/encodable_value.h"
#include "toolkit/provider_container.h"
#include "vantlo/state/recording_action_router.h"
#include "vantlo/state/recording_state.h"
#include "vantlo_platform_interface/vantlo_platform.h"

namespace vantlo {

// The global recording shortcuts, installed by the capture plug-in, turned into router
// actions.
class HotkeyController {
public:
    using ContextProvider = std::function<ViewContext()>;

    // Registers the shortcuts without waiting; a failed registration leaves it silent.
    HotkeyController(VantloPlatform& platform, RecordingActionRouter& router, ContextProvider context);
    ~HotkeyController();

    // Stops listening, then removes the shortcuts.
    QCoro::Task<void> dispose();
    void onEvent(const toolkit::EncodableMap& event);
    // The shortcuts are installed and listened to.
    bool listening() const { return subscription_ != nullptr; }

private:
    QCoro::Task<void> setUp();

    VantloPlatform& platform_;
    RecordingActionRouter& router_;
    ContextProvider context_;
    std::unique_ptr<StreamSubscription> subscription_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Pauses a running recording when the computer goes to sleep, and after the wake asks
// the root view to offer resuming it.
class SleepObserver {
public:
    SleepObserver(VantloPlatform& platform, RecordingActionRouter& router,
                  std::shared_ptr<toolkit::ProviderContainer> container, std::function<void()> onWake);
    ~SleepObserver();

    void dispose();
    void onEvent(const toolkit::EncodableMap& event);
    bool pausedBySleep() const { return pausedBySleep_; }

private:
    QCoro::Task<void> setUp();

    VantloPlatform& platform_;
    RecordingActionRouter& router_;
    std::shared_ptr<toolkit::ProviderContainer> container_;
    std::function<void()> onWake_;
    std::unique_ptr<StreamSubscription> subscription_;
    std::uint64_t stateListener_ = 0;
    RecordingStatus lastStatus_ = RecordingStatus::idle;
    bool pausedBySleep_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};


// Reports 30, 60 and 90 minutes and two hours of recording, once each per recording.
class LongRecordingWatcher {
public:
    LongRecordingWatcher(std::shared_ptr<toolkit::ProviderContainer> container,
                         std::function<void(ThresholdAction)> onThreshold);
    ~LongRecordingWatcher();
    void dispose();

private:
    void onState(const RecordingState& state);

    std::shared_ptr<toolkit::ProviderContainer> container_;
    std::function<void(ThresholdAction)> onThreshold_;
    std::uint64_t listener_ = 0;
    std::set<ThresholdAction> fired_;
};

// Shows every failure of a take as an alert, once, as the recording ends in it: a start
// that failed, a capture that failed and was finished as far as it could be.
class RecordingFailureAlerts {
public:
    using Show = std::function<void(const QString&)>;

    // Without show the alerts go to the application's pile.
    RecordingFailureAlerts(std::shared_ptr<toolkit::ProviderContainer> container, Show show = {});
    ~RecordingFailureAlerts();
    void dispose();

private:
    std::shared_ptr<toolkit::ProviderContainer> container_;
    Show show_;
    std::uint64_t listener_ = 0;
    RecordingStatus lastStatus_ = RecordingStatus::idle;
};

}  // namespace vantlo
