#pragma once

#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "vantlo/state/window_mode_controller.h"

namespace vantlo::testing {

// The window's chrome as a test sees it: every mode it was asked for, in order; nothing
// else does anything.
class ModeLoggingChrome final : public WindowChrome {
public:
    std::vector<WindowMode> modes;
    QCoro::Task<void> setMode(WindowMode mode) override {
        modes.push_back(mode);
        co_return;
    }
    QCoro::Task<void> setBarSize(double, double) override { co_return; }
    QCoro::Task<void> startWindowDrag() override { co_return; }
    QCoro::Task<void> hideBar() override { co_return; }
    QCoro::Task<std::optional<std::string>> showGearMenu() override { co_return std::nullopt; }
};

}  // namespace vantlo::testing
