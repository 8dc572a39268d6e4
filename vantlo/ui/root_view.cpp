#include "vantlo/ui/root_view.h"

#include <QPainter>
#include <QPointer>

#include "quorvane_engine/utils/app_logger.h"
#include "toolkit/method_channel.h"
#include "vantlo/state/window_mode_controller.h"
#include "vantlo/ui/alert_stack_overlay.h"
#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/bar_screen.h"
#include "vantlo/ui/panel_modal_route_observer.h"
#include "vantlo/ui/root_navigator.h"

namespace vantlo {

namespace {

QCoro::Task<toolkit::EncodableValue> answerMenu(QPointer<RootView> view, toolkit::MethodCall call) {
    const std::string* action = call.arguments.string();
    if (call.method == "menuAction" && action != nullptr && *action == "settings" && view) {
        view->openPage(StandInPage::Kind::settings);
    }
    co_return toolkit::EncodableValue();
}

}  // namespace

RootView::RootView(std::shared_ptr<toolkit::ProviderContainer> container, toolkit::BinaryMessenger& messenger,
                   QWidget* parent)
    : ThemeScope(parent),
      container_(std::move(container)),
      modes_(container_->read(windowModeControllerProvider)) {
    setObjectName(QStringLiteral("rootView"));
    bar_ = new BarScreen(modes_, [this](const std::string& choice) { onGearChoice(choice); });
    navigator_ = new RootNavigator(bar_, this);
    rootNavigatorKey.attach(navigator_);
    panelObserver_ = std::make_unique<PanelModalRouteObserver>(modes_);
    navigator_->addObserver(panelObserver_.get());
    // Once, when the overlay exists: attaching again would drop every alert on screen.
    AppAlerts::attach(navigator_->overlay(),
                      [] { return new AlertStackOverlay(AppAlertsController::instance()); });
    modeListener_ = modes_->addListener([this](const auto&) { update(); });

    menuChannel_ = std::make_unique<toolkit::MethodChannel>("quorvane/menu", messenger);
    menuChannel_->setMethodCallHandler([view = QPointer<RootView>(this)](toolkit::MethodCall call) {
        return answerMenu(view, std::move(call));
    });
}

RootView::~RootView() {
    menuChannel_->setMethodCallHandler({});
    modes_->removeListener(modeListener_);
    navigator_->removeObserver(panelObserver_.get());
}

void RootView::resizeEvent(QResizeEvent*) { navigator_->setGeometry(rect()); }

void RootView::paintEvent(QPaintEvent*) {
    // The bar and the pill draw their own rounded shapes on a transparent window.
    if (modes_->state() == WindowMode::panel) {
        QPainter p(this);
        p.fillRect(rect(), qcolor(appPalette().appBackground()));
    }
}

void RootView::onGearChoice(const std::string& choice) {
    if (choice == "recents") {
        openPage(StandInPage::Kind::recents);
    } else if (choice == "settings") {
        openPage(StandInPage::Kind::settings);
    } else if (choice == "quit") {
        // Closing the window is the program's quit, saving first.
        window()->close();
    }
}

std::optional<StandInPage::Kind> RootView::openPageKind() const {
    for (const auto& route : navigator_->routes()) {
        if (const auto* page = qobject_cast<const StandInPage*>(route->content())) {
            return page->kind();
        }
    }
    return std::nullopt;
}

QCoro::Task<void> RootView::openPage(StandInPage::Kind kind) {
    if (openPageKind() == kind) {
        co_return;
    }
    QPointer<RootView> self(this);
    auto modes = modes_;
    const bool fromBar = modes->state() == WindowMode::bar;
    try {
        if (fromBar) {
            co_await modes->showPanel();
        }
        if (!self) {
            co_return;
        }
        co_await self->navigator_->push(Route::page(new StandInPage(kind)));
        if (fromBar) {
            co_await modes->showBar();
        }
    } catch (const std::exception& e) {
        quorvane::AppLogger::platform().warning(QStringLiteral("Failed to switch window mode"),
                                                QString::fromUtf8(e.what()));
    }
}

}  // namespace vantlo
