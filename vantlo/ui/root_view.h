#pragma once

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "toolkit/provider_container.h"
#include "vantlo/startup.h"
#include "vantlo/state/recording_state.h"
#include "vantlo/ui/app_menu_actions.h"
#include "vantlo/ui/theme_scope.h"

namespace toolkit {
class BinaryMessenger;
class MethodChannel;
}  // namespace toolkit

namespace vantlo {

class RecordingBarScreen;
class OnboardingScreen;
class PanelModalRouteObserver;
class RecordingController;
class RootNavigator;
class WindowModeController;

// The application's one view, the host window's only content: the theme, the root
// navigator with onboarding or the bar as its home page, the alert overlay, the menu
// channel, the telemetry consents and the application's lifecycle.
// The pages the root view pushes over its home.
enum class PageKind { recents, settings };

class RootView : public ThemeScope {
    Q_OBJECT
public:
    // What start-up made: the home follows the onboarding progress.
    RootView(std::shared_ptr<StartupResult> startup, toolkit::BinaryMessenger& messenger, QWidget* parent = nullptr);
    // Bare stores: onboarding counts as done and every later service is inert.
    RootView(std::shared_ptr<toolkit::ProviderContainer> container, toolkit::BinaryMessenger& messenger,
             QWidget* parent = nullptr);
    ~RootView() override;

    toolkit::ProviderContainer& container() const { return *startup_->container; }
    RootNavigator& navigator() const { return *navigator_; }
    // The bar, once it is the home page.
    RecordingBarScreen& barScreen() const { return *bar_; }
    RecordingBarScreen* barScreenIfShown() const { return bar_; }
    OnboardingScreen* onboardingScreen() const { return onboarding_; }
    WindowModeController& modes() const { return *modes_; }

    // Shows a panel page: the window becomes a panel while it is open when it was the bar.
    QCoro::Task<void> openPage(PageKind kind);
    std::optional<PageKind> openPageKind() const;

    // The menu's one action. A second request while the page is open is dropped.
    QCoro::Task<void> openSettings() { return menuActions_.openSettings(); }
    bool settingsBusy() const { return menuActions_.busy(); }
    AppMenuActions& menuActions() { return menuActions_; }

    // While it answers true (a required update waits), menu actions are dropped.
    void setRequiredUpdatePending(std::function<bool()> pending) { requiredUpdate_ = std::move(pending); }
    // The settings page; default: the settings screen over this view's services.
    void setSettingsPageFactory(std::function<QWidget*()> factory) { settingsPage_ = std::move(factory); }
    // The application's lifecycle (active, inactive) and a confirmed quit.
    void applicationStateChanged(Qt::ApplicationState state);
    void detached();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onGearChoice(const std::string& choice);
    QCoro::Task<void> showSettingsPage();
    void showBarHome();
    void wireConsents();
    void wirePalette();
    // Usage events and the crash report's activity follow the recording's status.
    void wireRecordingActivity();
    void onRecordingStatus(const RecordingState& state);

    std::shared_ptr<StartupResult> startup_;
    std::shared_ptr<WindowModeController> modes_;
    std::unique_ptr<PanelModalRouteObserver> panelObserver_;
    std::unique_ptr<toolkit::MethodChannel> menuChannel_;
    std::uint64_t modeListener_ = 0;
    std::uint64_t preferencesListener_ = 0;
    std::uint64_t paletteListener_ = 0;
    std::shared_ptr<RecordingController> recording_;
    std::uint64_t recordingListener_ = 0;
    RecordingStatus lastRecordingStatus_ = RecordingStatus::idle;
    QWidget* home_;
    RecordingBarScreen* bar_ = nullptr;
    OnboardingScreen* onboarding_ = nullptr;
    RootNavigator* navigator_;
    AppMenuActions menuActions_{[this] { return showSettingsPage(); }};
    std::function<bool()> requiredUpdate_ = [] { return false; };
    std::function<QWidget*()> settingsPage_;
};

}  // namespace vantlo
