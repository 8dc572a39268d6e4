/*
 * Builds the application's one view and ties it to the services held in the start-up result. The
 * constructor fills in inert services, puts onboarding or the recording bar in a slot under the
 * navigator, and registers listeners that the destructor takes off again. Gear choices and menu
 * calls end in coroutines that turn the window from bar to panel, push a page, wait until it is
 * popped and then go back to the bar. Recording status, consents and focus changes are passed on
 * to analytics, diagnostics and the crumb store.
 */
#include "vantlo/ui/root_view.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPointer>

#include "quorvane_engine/utils/app_logger.h"
#include "toolkit/method_channel.h"
#include "vantlo/state/app_palette_controller.h"
#include "vantlo/state/global_preferences_controller.h"
#include "vantlo/state/recording_controller.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/state/window_mode_controller.h"
#include "vantlo/ui/alert_stack_overlay.h"
#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/recording_bar_screen.h"
#include "vantlo/ui/onboarding/onboarding_screen.h"
#include "vantlo/ui/panel_modal_route_observer.h"
#include "vantlo/ui/recents/recents_screen.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/settings/settings_screen.h"

namespace vantlo {

namespace {

// Acts only on "menuAction" with the string "settings" while no required update waits and the view
// is alive. Anything else is dropped without an error: the caller gets the same empty value either
// way. The parameters are taken by value so that they live in the coroutine's frame.
QCoro::Task<toolkit::EncodableValue> answerMenu(QPointer<RootView> view, toolkit::MethodCall call,
                                                std::function<bool()> requiredUpdate) {
    const std::string* action = call.arguments.string();
    if (call.method == "menuAction" && !requiredUpdate() && action != nullptr && *action == "settings" && view) {
        // Answered at once: the page stays open long after the call.
        startUnawaited(view->openSettings(), loggingErrorSink());
    }
    co_return toolkit::EncodableValue();
}

// The home page's place: holds onboarding or the bar, filling itself.
class HomeSlot : public QWidget {
public:
    using QWidget::QWidget;
    // Swaps the page without touching the route stack. The old child goes by deleteLater because
    // onboarding's own finished callback leads here, so it must outlive this call; it is hidden at
    // once so that it does not show until then. A reparented widget starts hidden, hence the
    // explicit show.
    void setChild(QWidget* child) {
        if (child_) {
            child_->deleteLater();
            child_->hide();
        }
        child_ = child;
        child->setParent(this);
        child->setGeometry(rect());
        child->show();
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        if (child_) {
            child_->setGeometry(rect());
        }
    }

private:
    QPointer<QWidget> child_;
};

// Only the container and the onboarding flag are set. The other constructor supplies the inert
// services and, as onboarding is complete, goes straight to the bar.
std::shared_ptr<StartupResult> bareStartup(std::shared_ptr<toolkit::ProviderContainer> container) {
    auto result = std::make_shared<StartupResult>();
    result->container = std::move(container);
    result->onboarding.complete = true;
    return result;
}

}  // namespace

RootView::RootView(std::shared_ptr<toolkit::ProviderContainer> container, toolkit::BinaryMessenger& messenger,
                   QWidget* parent)
    : RootView(bareStartup(std::move(container)), messenger, parent) {}

// The member order in the class matters here: startup_ is declared before modes_, so it is already
// set when modes_ reads the container through it.
RootView::RootView(std::shared_ptr<StartupResult> startup, toolkit::BinaryMessenger& messenger, QWidget* parent)
    : ThemeScope(parent), startup_(std::move(startup)), modes_(startup_->container->read(windowModeControllerProvider)) {
    setObjectName(QStringLiteral("rootView"));
    // Services a later piece brings default to doing nothing.
    if (!startup_->permissions) startup_->permissions = std::make_shared<seam::InertPermissions>();
    for (auto* service : {&startup_->analytics, &startup_->diagnostics, &startup_->feedback}) {
        if (!*service) *service = std::make_shared<seam::TelemetryService>();
    }
    if (!startup_->crumbs) startup_->crumbs = std::make_shared<seam::CrumbStore>();

    // The slot is the home route for the view's whole life. It goes in empty and gets its page
    // below, once the navigator exists.
    auto* home = new HomeSlot;
    home_ = home;
    navigator_ = new RootNavigator(home_, this);
    rootNavigatorKey.attach(navigator_);
    if (startup_->onboarding.complete) {
        showBarHome();
    } else {
        onboarding_ = new OnboardingScreen(OnboardingScreen::Deps{
            .store = startup_->container->read(onboardingStoreProvider),
            .permissions = startup_->permissions,
            .modes = modes_,
            .analytics = startup_->analytics,
            .finished = [this] { showBarHome(); },
            .players = startup_->clipPlayers,
        }, startup_->onboarding.step);
        home->setChild(onboarding_);
    }
    // The navigator is handed a raw pointer and the view keeps ownership, so the observer has to
    // be removed before this member is destroyed.
    panelObserver_ = std::make_unique<PanelModalRouteObserver>(modes_);
    navigator_->addObserver(panelObserver_.get());
    // Once, when the overlay exists: attaching again would drop every alert on screen.
    // The pile leaves the window while it is the bar or the pill.
    AppAlerts::attach(navigator_->overlay(),
                      [modes = modes_] { return new AlertStackOverlay(AppAlertsController::instance(), modes); });
    // The background is painted in panel mode only, so a change of mode needs a repaint.
    modeListener_ = modes_->addListener([this](const auto&) { update(); });
    wireConsents();
    wirePalette();
    wireRecordingActivity();

    menuChannel_ = std::make_unique<toolkit::MethodChannel>("quorvane/menu", messenger);
    // The handler checks the QPointer before it reads a member. With the view gone it passes a
    // function that answers true, which makes answerMenu drop the call. requiredUpdate_ is copied
    // per call, so a function set later counts from the next call on.
    menuChannel_->setMethodCallHandler([view = QPointer<RootView>(this), this](toolkit::MethodCall call) {
        return answerMenu(view, std::move(call), view ? requiredUpdate_ : std::function<bool()>([] { return true; }));
    });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &RootView::applicationStateChanged);
}

// The listeners capture a bare this while the container and its controllers are shared and may
// live longer, so they come off first. A listener id of 0 means that its wire function found no
// provider and registered nothing.
RootView::~RootView() {
    menuChannel_->setMethodCallHandler({});
    modes_->removeListener(modeListener_);
    if (preferencesListener_ != 0) {
        startup_->container->read(globalPreferencesControllerProvider)->removeListener(preferencesListener_);
    }
    if (paletteListener_ != 0) {
        startup_->container->read(appPaletteControllerProvider)->removeListener(paletteListener_);
    }
    if (recording_) {
        recording_->removeListener(recordingListener_);
    }
    // The navigator is a child widget and is deleted by the QWidget base, after the members.
    // Without this line it would still hold the observer when panelObserver_ is already destroyed.
    navigator_->removeObserver(panelObserver_.get());
}

// Runs from the constructor when onboarding was done before, or from onboarding's finished
// callback. setChild queues the onboarding screen for deletion, so the raw pointer to it is
// cleared right after.
void RootView::showBarHome() {
    bar_ = new RecordingBarScreen(modes_, [this](const std::string& choice) { onGearChoice(choice); }, startup_->container);
    static_cast<HomeSlot*>(home_)->setChild(bar_);
    onboarding_ = nullptr;
    // The bar puts the window back in bar mode once it is shown.
    if (modes_->state() != WindowMode::bar) {
        startUnawaited(modes_->showBar(), loggingErrorSink());
    }
}

void RootView::wireConsents() {
    std::shared_ptr<GlobalPreferencesController> preferences;
    try {
        preferences = startup_->container->read(globalPreferencesControllerProvider);
    } catch (const std::exception&) {
        return;  // bare stores without preferences: nothing to keep in step
    }
    // Holds the last values seen, shared because the listener's captures are const. It starts from
    // the current state, so nothing is sent for the values already in force. Example: turning
    // analytics off calls setEnabled(false) once, and a later change to some other preference
    // calls nothing.
    auto last = std::make_shared<std::pair<bool, bool>>(preferences->state().shareAnalytics(),
                                                        preferences->state().shareDiagnostics());
    preferencesListener_ = preferences->addListener([this, last](const std::shared_ptr<const GlobalPreferences>& state) {
        const GlobalPreferences& now = *state;
        if (now.shareAnalytics() != last->first) {
            last->first = now.shareAnalytics();
            startup_->analytics->setEnabled(now.shareAnalytics());
        }
        // The one diagnostics consent governs both the diagnostics service and the crumb store, so
        // the two must be switched together.
        if (now.shareDiagnostics() != last->second) {
            last->second = now.shareDiagnostics();
            startup_->diagnostics->setEnabled(now.shareDiagnostics());
            startup_->crumbs->setEnabled(now.shareDiagnostics());
        }
    });
}

void RootView::wirePalette() {
    std::shared_ptr<AppPaletteController> palette;
    try {
        palette = startup_->container->read(appPaletteControllerProvider);
    } catch (const std::exception&) {
        return;  // bare stores: the default palette stays
    }
    // The stored palette from the first frame; a later choice blends over the theme animation.
    setAppPalette(AppPalette::of(palette->state()), false);
    paletteListener_ = palette->addListener(
        [this](const std::shared_ptr<const PaletteId>& id) { setAppPalette(AppPalette::of(*id)); });
}

void RootView::wireRecordingActivity() {
    try {
        recording_ = startup_->container->read(recordingControllerProvider);
    } catch (const std::exception&) {
        return;  // no recordings here: nothing to report
    }
    // Taken before the listener is added, so a recording already under way when the view is built
    // is not counted as a new start.
    lastRecordingStatus_ = recording_->state().status();
    recordingListener_ = recording_->addListener(
        [this](const std::shared_ptr<const RecordingState>& state) { onRecordingStatus(*state); });
}

// Turns a stream of states into transitions: a state whose status has not changed returns early.
// Example: recording, paused, recording, completed gives one recording_started and one
// recording_completed. The pause leaves the crumb activity in place, as the take is not over.
void RootView::onRecordingStatus(const RecordingState& state) {
    const RecordingStatus previous = lastRecordingStatus_;
    const RecordingStatus now = state.status();
    if (now == previous) {
        return;
    }
    lastRecordingStatus_ = now;
    switch (now) {
        case RecordingStatus::recording:
            // A resume is no new recording.
            if (previous == RecordingStatus::paused) {
                break;
            }
            startup_->analytics->capture(QStringLiteral("recording_started"));
            // Written at once: a crash during the take must find the mark in the file.
            startup_->crumbs->setActivity(QVariantMap{{QStringLiteral("op"), QStringLiteral("recording")}});
            startup_->crumbs->writeIfDirty();
            break;
        case RecordingStatus::completed: {
            // The cast drops the fraction, so a take of 12.9 seconds is reported as 12.
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(state.duration()).count();
            startup_->analytics->capture(QStringLiteral("recording_completed"),
                                         QVariantMap{{QStringLiteral("duration_s"), qint64(seconds)}});
            startup_->crumbs->setActivity(std::nullopt);
            break;
        }
        case RecordingStatus::error:
            startup_->crumbs->setActivity(std::nullopt);
            break;
        default:
            break;
    }
}

// Permissions are read again on each return to the foreground, as they can change while another
// application is in front. start() is likewise called on every activation, not just the first. On
// leaving, the services are flushed because the process may be ended without further notice.
void RootView::applicationStateChanged(Qt::ApplicationState state) {
    // xcb reports active and inactive only: inactive stands for paused.
    if (state == Qt::ApplicationActive) {
        startUnawaited(startup_->permissions->refreshAll(), loggingErrorSink());
        startup_->crumbs->start();
    } else if (state == Qt::ApplicationInactive || state == Qt::ApplicationHidden ||
               state == Qt::ApplicationSuspended) {
        startup_->analytics->flush();
        startup_->diagnostics->flush();
        startup_->feedback->flush();
        startup_->crumbs->writeIfDirty();
    }
}

// Meant for a confirmed quit only. The destructor does not do this, so destroying the view is not
// by itself a clean exit.
void RootView::detached() { startup_->crumbs->clearOnCleanExit(); }

// The navigator is in no layout; this is what keeps it as large as the view.
void RootView::resizeEvent(QResizeEvent*) { navigator_->setGeometry(rect()); }

void RootView::paintEvent(QPaintEvent*) {
    // The bar and the pill draw their own rounded shapes on a transparent window.
    if (modes_->state() == WindowMode::panel) {
        QPainter p(this);
        p.fillRect(rect(), qcolor(appPalette().appBackground()));
    }
}

// A choice that matches none of the three is ignored.
void RootView::onGearChoice(const std::string& choice) {
    if (choice == "recents") {
        // The task is dropped without an error sink because openPage catches and logs its own
        // failures.
        openPage(PageKind::recents);
    } else if (choice == "settings") {
        // Goes through the same entry point as the menu, so both share one busy state.
        startUnawaited(openSettings(), loggingErrorSink());
    } else if (choice == "quit") {
        // Closing the window is the program's quit, saving first.
        window()->close();
    }
}

// Walks up from the home page and returns the first match, so the lower page answers when two are
// open. Pages are known by their widget class: a page from the settings factory counts only if it
// is a SettingsScreen.
std::optional<PageKind> RootView::openPageKind() const {
    for (const auto& route : navigator_->routes()) {
        if (qobject_cast<const SettingsScreen*>(route->content())) {
            return PageKind::settings;
        }
        if (qobject_cast<const RecentsScreen*>(route->content())) {
            return PageKind::recents;
        }
    }
    return std::nullopt;
}

// The view may be destroyed during any wait, so self is checked before members are used again, and
// modes is held separately so that the bar can come back even then. Errors are not caught here and
// leave through the task.
QCoro::Task<void> RootView::showSettingsPage() {
    QPointer<RootView> self(this);
    auto modes = modes_;
    const bool fromBar = modes->state() == WindowMode::bar;
    if (fromBar) {
        co_await modes->showPanel();
    }
    if (!self) {
        co_return;
    }
    QWidget* page = settingsPage_ ? settingsPage_()
                                  : new SettingsScreen(SettingsScreen::Deps{.container = startup_->container,
                                                                            .permissions = startup_->permissions});
    // Resumes when the page is popped, however long that takes, so the lines below are the closing
    // half of the visit.
    co_await self->navigator_->push(Route::page(page));
    if (fromBar) {
        co_await modes->showBar();
    }
}

// Does nothing if that page is already the open one. fromBar is read before the switch and decides
// the way back: opened from the bar, the window returns to it; opened from another page, the
// window is already a panel and stays one for the page underneath.
QCoro::Task<void> RootView::openPage(PageKind kind) {
    if (openPageKind() == kind) {
        co_return;
    }
    QPointer<RootView> self(this);
    auto modes = modes_;
    const bool fromBar = modes->state() == WindowMode::bar;
    // Covers the whole visit. If showPanel throws, no page is pushed; if showBar throws, the page
    // has already closed. Both end as a logged warning.
    try {
        if (fromBar) {
            co_await modes->showPanel();
        }
        if (!self) {
            co_return;
        }
        QWidget* page = kind == PageKind::recents
                            ? static_cast<QWidget*>(new RecentsScreen())
                            : new SettingsScreen(SettingsScreen::Deps{.container = startup_->container,
                                                                      .permissions = startup_->permissions});
        co_await self->navigator_->push(Route::page(page));
        if (fromBar) {
            co_await modes->showBar();
        }
    } catch (const std::exception& e) {
        quorvane::AppLogger::platform().warning(QStringLiteral("Failed to switch window mode"),
                                                QString::fromUtf8(e.what()));
    }
}

}  // namespace vantlo
