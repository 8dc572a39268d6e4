#pragma once

#include <functional>
#include <memory>

#include "quorvane_engine/state/one_shot_timer.h"
#include "toolkit/provider_container.h"
#include "toolkit/state_notifier.h"
#include "vantlo/state/ui_clock.h"

namespace vantlo {

struct CountdownState {
    int secondsLeft = 0;
    bool active = false;
    bool operator==(const CountdownState&) const = default;
};

// The countdown before a recording starts: N, N-1, …, 1, one second each, then the
// start callback.
class CountdownController : public toolkit::StateNotifier<CountdownState> {
public:
    explicit CountdownController(std::shared_ptr<UiClock> clock = nullptr);
    ~CountdownController() override;

    // Ignored while a countdown runs. Zero or less runs the callback right after the
    // current work, without showing anything.
    void run(std::function<void()> onStart, int seconds);
    // A cancelled countdown never starts the recording.
    void cancel();
    void dispose();

private:
    void tick();

    std::shared_ptr<UiClock> clock_;
    std::unique_ptr<quorvane::OneShotTimer> timer_;
    std::unique_ptr<quorvane::OneShotTimer> soon_;
    std::function<void()> pending_;
};

inline const toolkit::Provider<CountdownController> countdownControllerProvider{
    "countdownControllerProvider",
    [](const toolkit::ProviderContainer&) { return std::make_shared<CountdownController>(); }};

}  // namespace vantlo
