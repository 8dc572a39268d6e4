#pragma once

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "toolkit/provider_container.h"
#include "vantlo/ui/stand_in_page.h"
#include "vantlo/ui/theme_scope.h"

namespace toolkit {
class BinaryMessenger;
class MethodChannel;
}  // namespace toolkit

namespace vantlo {

class BarScreen;
class PanelModalRouteObserver;
class RootNavigator;
class WindowModeController;

// The application's one view, the host window's only content: the theme, the root
// navigator with the bar as its home page, the alert overlay and the menu channel.
class RootView : public ThemeScope {
    Q_OBJECT
public:
    RootView(std::shared_ptr<toolkit::ProviderContainer> container, toolkit::BinaryMessenger& messenger,
             QWidget* parent = nullptr);
    ~RootView() override;

    toolkit::ProviderContainer& container() const { return *container_; }
    RootNavigator& navigator() const { return *navigator_; }
    BarScreen& barScreen() const { return *bar_; }
    WindowModeController& modes() const { return *modes_; }

    // Shows a panel page: the window becomes a panel while it is open when it was the bar.
    QCoro::Task<void> openPage(StandInPage::Kind kind);
    std::optional<StandInPage::Kind> openPageKind() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onGearChoice(const std::string& choice);

    std::shared_ptr<toolkit::ProviderContainer> container_;
    std::shared_ptr<WindowModeController> modes_;
    std::unique_ptr<PanelModalRouteObserver> panelObserver_;
    std::unique_ptr<toolkit::MethodChannel> menuChannel_;
    std::uint64_t modeListener_ = 0;
    BarScreen* bar_;
    RootNavigator* navigator_;
};

}  // namespace vantlo
