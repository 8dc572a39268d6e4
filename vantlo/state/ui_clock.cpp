/*
 * Supplies the real clock and Qt timers behind the UiClock interface.
 */
#include "vantlo/state/ui_clock.h"

namespace vantlo {

namespace {

class SystemUiClock final : public UiClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    std::unique_ptr<quorvane::OneShotTimer> makeTimer() override {
        return std::make_unique<quorvane::QtOneShotTimer>();
    }
};

}  // namespace

std::shared_ptr<UiClock> UiClock::system() {
    // Built on the first call; later calls share the same instance.
    static const auto clock = std::make_shared<SystemUiClock>();
    return clock;
}

}  // namespace vantlo
