#include "vantlo/state/window_mode_controller.h"

#include <qcoro/qcorotimer.h>

#include "toolkit/platform_exception.h"
#include "vantlo/state/shared_completion.h"

namespace vantlo {

using toolkit::EncodableMap;
using toolkit::EncodableValue;

MethodChannelWindowChrome::MethodChannelWindowChrome(toolkit::BinaryMessenger& messenger)
    : channel_(kChannelName, messenger) {}

// Method names and arguments are made before the co_await: g++ 12 cannot keep string
// literals that are call arguments inside a co_await expression.
QCoro::Task<void> MethodChannelWindowChrome::setMode(WindowMode mode) {
    std::string method = "setMode";
    EncodableValue arguments = EncodableMap{{EncodableValue("mode"), EncodableValue(windowModeNames.nameString(mode))}};
    co_await channel_.invokeMethod(std::move(method), std::move(arguments));
}

QCoro::Task<void> MethodChannelWindowChrome::setBarSize(double width, double height) {
    std::string method = "setBarSize";
    EncodableValue arguments =
        EncodableMap{{EncodableValue("width"), EncodableValue(width)}, {EncodableValue("height"), EncodableValue(height)}};
    co_await channel_.invokeMethod(std::move(method), std::move(arguments));
}

QCoro::Task<void> MethodChannelWindowChrome::startWindowDrag() {
    std::string method = "startWindowDrag";
    co_await channel_.invokeMethod(std::move(method));
}

QCoro::Task<void> MethodChannelWindowChrome::hideBar() {
    std::string method = "hideBar";
    co_await channel_.invokeMethod(std::move(method));
}

QCoro::Task<std::optional<std::string>> MethodChannelWindowChrome::showGearMenu() {
    std::string method = "showGearMenu";
    const EncodableValue answer = co_await channel_.invokeMethod(std::move(method));
    if (const auto* id = answer.string()) {
        co_return *id;
    }
    co_return std::nullopt;
}

WindowPanelHold::WindowPanelHold(std::shared_ptr<WindowModeController> controller,
                                 std::shared_ptr<SharedCompletion> apply)
    : controller_(std::move(controller)), apply_(std::move(apply)) {}

QCoro::Task<void> WindowPanelHold::release() {
    if (released_) {
        co_return;
    }
    released_ = true;
    // One turn of the event loop first, even when the switch to panel is long done: a
    // dialog replaced by another takes its hold before this one ends, so the count never
    // touches zero in between.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    std::exception_ptr applyError;
    try {
        co_await apply_->wait();
    } catch (...) {
        applyError = std::current_exception();
    }
    // The hold ends even when switching to panel failed; that failure is passed on after.
    co_await controller_->endHold();
    if (applyError) {
        std::rethrow_exception(applyError);
    }
}

WindowModeController::WindowModeController(std::shared_ptr<WindowChrome> chrome)
    : toolkit::StateNotifier<WindowMode>(WindowMode::bar), chrome_(std::move(chrome)) {}

QCoro::Task<void> WindowModeController::request(WindowMode mode) {
    if (holdCount_ > 0) {
        pendingRequest_ = mode;
        co_return;
    }
    co_await apply(mode);
}

QCoro::Task<void> WindowModeController::apply(WindowMode mode) {
    if (mode == state()) {
        co_return;
    }
    // Listeners see the new shape at once; a failing host leaves it published.
    setState(mode);
    co_await chrome_->setMode(mode);
}

std::shared_ptr<WindowPanelHold> WindowModeController::holdPanelForModal() {
    std::shared_ptr<SharedCompletion> applyFuture;
    if (holdCount_ == 0) {
        modeBeforeHold_ = state();
        pendingRequest_.reset();
        holdCount_ = 1;
        applyFuture = SharedCompletion::track(apply(WindowMode::panel));
    } else {
        ++holdCount_;
        applyFuture = SharedCompletion::completed();
    }
    return std::make_shared<WindowPanelHold>(shared_from_this(), std::move(applyFuture));
}

QCoro::Task<void> WindowModeController::endHold() {
    if (holdCount_ == 0) {
        co_return;
    }
    if (--holdCount_ > 0) {
        co_return;
    }
    const WindowMode target = pendingRequest_.value_or(modeBeforeHold_.value_or(WindowMode::bar));
    pendingRequest_.reset();
    modeBeforeHold_.reset();
    co_await apply(target);
}

}  // namespace vantlo
