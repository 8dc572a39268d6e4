#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/utils/enum_names.h"
#include "toolkit/method_channel.h"
#include "toolkit/provider_container.h"
#include "toolkit/state_notifier.h"

namespace vantlo {

class SharedCompletion;

enum class WindowMode { bar, pill, panel };

inline constexpr quorvane::EnumNames windowModeNames{std::array<std::pair<WindowMode, std::string_view>, 3>{{
    {WindowMode::bar, "bar"},
    {WindowMode::pill, "pill"},
    {WindowMode::panel, "panel"},
}}};

// What the application may ask of the host's one window.
class WindowChrome {
public:
    virtual ~WindowChrome() = default;
    virtual QCoro::Task<void> setMode(WindowMode mode) = 0;
    virtual QCoro::Task<void> setBarSize(double width, double height) = 0;
    virtual QCoro::Task<void> startWindowDrag() = 0;
    virtual QCoro::Task<void> hideBar() = 0;
    // The chosen entry's id ("recents", "settings", "quit"), or nothing when dismissed.
    virtual QCoro::Task<std::optional<std::string>> showGearMenu() = 0;
};

// The window chrome over the host's channel "quorvane/window"; channel errors reach the caller.
class MethodChannelWindowChrome final : public WindowChrome {
public:
    static constexpr const char* kChannelName = "quorvane/window";

    explicit MethodChannelWindowChrome(toolkit::BinaryMessenger& messenger);

    QCoro::Task<void> setMode(WindowMode mode) override;
    QCoro::Task<void> setBarSize(double width, double height) override;
    QCoro::Task<void> startWindowDrag() override;
    QCoro::Task<void> hideBar() override;
    QCoro::Task<std::optional<std::string>> showGearMenu() override;

private:
    toolkit::MethodChannel channel_;
};

class WindowModeController;

// One panel hold; releasing it a second time does nothing.
class WindowPanelHold {
public:
    WindowPanelHold(std::shared_ptr<WindowModeController> controller, std::shared_ptr<SharedCompletion> apply);

    // The switch to panel this hold started (already complete for a nested hold).
    const std::shared_ptr<SharedCompletion>& applyFuture() const { return apply_; }
    bool released() const { return released_; }

    QCoro::Task<void> release();

private:
    std::shared_ptr<WindowModeController> controller_;
    std::shared_ptr<SharedCompletion> apply_;
    bool released_ = false;
};

// The one owner of the window's shape. While panel holds are active (dialogs), requests
// are remembered and the last one applies when the last hold ends.
class WindowModeController : public toolkit::StateNotifier<WindowMode>,
                             public std::enable_shared_from_this<WindowModeController> {
public:
    explicit WindowModeController(std::shared_ptr<WindowChrome> chrome);

    WindowChrome& chrome() const { return *chrome_; }
    int panelHoldCount() const { return holdCount_; }

    QCoro::Task<void> showBar() { return request(WindowMode::bar); }
    QCoro::Task<void> showPill() { return request(WindowMode::pill); }
    QCoro::Task<void> showPanel() { return request(WindowMode::panel); }

    std::shared_ptr<WindowPanelHold> holdPanelForModal();

private:
    friend class WindowPanelHold;

    QCoro::Task<void> request(WindowMode mode);
    QCoro::Task<void> apply(WindowMode mode);
    QCoro::Task<void> endHold();

    std::shared_ptr<WindowChrome> chrome_;
    int holdCount_ = 0;
    std::optional<WindowMode> modeBeforeHold_;
    std::optional<WindowMode> pendingRequest_;
};

inline const toolkit::Provider<WindowChrome> windowChromeProvider{
    .name = "windowChromeProvider",
    .missingOverrideMessage = "windowChromeProvider must be overridden in main()",
};

inline const toolkit::Provider<WindowModeController> windowModeControllerProvider{
    .name = "windowModeControllerProvider",
    .create = [](const toolkit::ProviderContainer& container) {
        return std::make_shared<WindowModeController>(container.read(windowChromeProvider));
    },
};

}  // namespace vantlo
