// The application's shared interface on real widgets (offscreen), with pictures for a
// reader under build/test-output/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "test_support/test_support.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/method_channel.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/state/window_mode_controller.h"
#include "vantlo/tests/fake_ui_clock.h"
#include "vantlo/ui/alert_stack_overlay.h"
#include "vantlo/ui/animated_indicator_bar.h"
#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/bar_screen.h"
#include "vantlo/ui/cta_spinner.h"
#include "vantlo/ui/desktop_dialog.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/root_view.h"
#include "vantlo/ui/spring_hover_button.h"

namespace vantlo {
namespace {

using std::chrono::milliseconds;

void turn() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
    }
}

QString picture(const QString& name) { return quorvane::testing::outputDir() + "/" + name; }

class RecordingChrome final : public WindowChrome {
public:
    std::vector<std::string> sent;
    QCoro::Task<void> setMode(WindowMode mode) override {
        sent.push_back(windowModeNames.nameString(mode));
        co_return;
    }
    QCoro::Task<void> setBarSize(double, double) override { co_return; }
    QCoro::Task<void> startWindowDrag() override { co_return; }
    QCoro::Task<void> hideBar() override { co_return; }
    QCoro::Task<std::optional<std::string>> showGearMenu() override { co_return std::nullopt; }
};

// The application's root view on a recording chrome, alerts and animations on a fake clock.
struct RootFixture {
    toolkit::BinaryMessenger hostEnd;
    toolkit::BinaryMessenger appEnd;
    std::shared_ptr<testing::FakeUiClock> clock = std::make_shared<testing::FakeUiClock>();
    std::shared_ptr<RecordingChrome> chrome = std::make_shared<RecordingChrome>();
    std::unique_ptr<RootView> root;

    RootFixture() {
        toolkit::BinaryMessenger::link(hostEnd, appEnd);
        AppAlertsController::instance().setClock(clock);
        auto container = std::make_shared<toolkit::ProviderContainer>();
        container->override(windowChromeProvider, std::shared_ptr<WindowChrome>(chrome));
        root = std::make_unique<RootView>(container, appEnd);
        root->resize(1100, 780);
        root->show();
    }
    ~RootFixture() {
        root.reset();
        AppAlertsController::instance().setClock(UiClock::system());
    }
    AlertStackOverlay* pile() const { return root->findChild<AlertStackOverlay*>(); }
};

void click(QWidget* w, QPointF at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, {}, {});
    QApplication::sendEvent(w, &release);
}

TEST(AlertStack, PileCollapsedAndExpandedWithTimersPausedWhileOpen) {
    RootFixture f;
    auto& alerts = AppAlertsController::instance();
    int undone = 0;
    AppAlerts::success("Applied Clean.", AppAlertAction{"Undo", [&undone] { ++undone; }});
    AppAlerts::error("Edits could not be saved. Check disk space or reconnect the recording’s drive, then use Retry save.");
    AppAlerts::info("3D zoom needs breathing room — padding set to 48px");
    ASSERT_EQ(alerts.list().size(), 3u);
    AlertStackOverlay* pile = f.pile();
    ASSERT_NE(pile, nullptr);
    pile->settle();
    EXPECT_EQ(pile->geometry().x(), (1100 - 560) / 2);
    EXPECT_EQ(pile->geometry().y(), 16);
    f.root->grab().save(picture("alerts-collapsed.png"));

    // The palette changes: the alerts stay (the stack is attached once).
    f.root->setAppPalette(AppPalette::of(PaletteId::carbon), false);
    EXPECT_EQ(alerts.list().size(), 3u);

    pile->setExpanded(true);
    pile->settle();
    for (const AlertEntry& e : alerts.list()) {
        EXPECT_FALSE(alerts.timerRunning(e.key()));
    }
    f.clock->advance(std::chrono::seconds(10));
    EXPECT_EQ(alerts.list().size(), 3u);
    pile->settle();
    f.root->grab().save(picture("alerts-expanded.png"));

    // A tap on the success pill's body toggles the pile; on "Undo" it runs and dismisses.
    const AlertEntry success = alerts.list().front();
    const AlertPillLayout layout = layoutAlertPill(success);
    const QRectF pill = *pile->pillRect(success.key());
    click(pile, pill.topLeft() + layout.message.center());
    EXPECT_FALSE(pile->expanded());
    EXPECT_EQ(undone, 0);
    EXPECT_TRUE(alerts.timerRunning(success.key())) << "collapsing resumes";
    pile->setExpanded(true);
    pile->settle();
    const QRectF again = *pile->pillRect(success.key());
    click(pile, again.topLeft() + layout.action.center());
    EXPECT_EQ(undone, 1);
    EXPECT_TRUE(std::ranges::none_of(alerts.list(), [&](const AlertEntry& e) { return e == success; }));

    // One raised while the pile is open waits until it closes.
    AppAlerts::warning("Microphone is muted");
    turn();
    EXPECT_FALSE(alerts.timerRunning(alerts.list().back().key()));
    pile->setExpanded(false);
    EXPECT_TRUE(alerts.timerRunning(alerts.list().back().key()));
}

TEST(DesktopDialog, HoldsThePanelAndABarrierClickClosesItWithNoResult) {
    RootFixture f;
    auto result = std::make_shared<std::optional<std::optional<QString>>>();
    auto done = SharedCompletion::track([](QWidget* context, auto out) -> QCoro::Task<void> {
        *out = co_await showDesktopDialog<QString>(context, [] {
            auto* body = new QWidget;
            auto* column = new QVBoxLayout(body);
            column->setContentsMargins(24, 20, 24, 24);
            column->addWidget(new DesktopDialogHeading(QStringLiteral("Send feedback")));
            auto* text = new QLabel(QStringLiteral("Tell us what works and what does not. Diagnostics stay on this "
                                                   "computer unless you choose to include them."));
            text->setWordWrap(true);
            text->setForegroundRole(QPalette::PlaceholderText);
            column->addWidget(text);
            column->addSpacing(12);
            column->addWidget(new CtaSpinner(16, Qt::white));
            return body;
        });
    }(&f.root->barScreen(), result));
    turn();
    EXPECT_EQ(f.chrome->sent, (std::vector<std::string>{"panel"}));
    RootNavigator& nav = f.root->navigator();
    ASSERT_EQ(nav.depth(), 2u);
    Route* dialog = nav.top();
    ASSERT_TRUE(dialog->barrierColor());
    EXPECT_EQ(dialog->barrierColor()->alpha(), 153);
    EXPECT_EQ(dialog->content()->width(), 520);
    f.root->grab().save(picture("dialog.png"));

    // The dialog's own close button pops it with nothing; so does a click on the barrier.
    click(dialog->frame(), QPointF(10, 10));
    turn();
    ASSERT_TRUE(done->isDone());
    ASSERT_TRUE(result->has_value());
    EXPECT_FALSE(result->value().has_value());
    EXPECT_EQ(nav.depth(), 1u);
    EXPECT_EQ(f.chrome->sent, (std::vector<std::string>{"panel", "bar"}));
}

TEST(RootNavigator, PagesPopWithResultsAndPopUpsTakeNoHold) {
    RootFixture f;
    RootNavigator& nav = f.root->navigator();
    auto* page = new QWidget;
    auto result = std::make_shared<std::any>();
    auto done = SharedCompletion::track([](RootNavigator* n, QWidget* p, auto out) -> QCoro::Task<void> {
        *out = co_await n->push(Route::page(p));
    }(&nav, page, result));
    EXPECT_EQ(page->geometry(), nav.rect());
    auto* inner = new QLabel("inside", page);
    EXPECT_TRUE(popRouteOf(inner, std::any(QStringLiteral("picked"))));
    turn();
    ASSERT_TRUE(done->isDone());
    EXPECT_EQ(std::any_cast<QString>(*result), QStringLiteral("picked"));
    EXPECT_FALSE(nav.pop()) << "the home page stays";

    auto* menu = new QLabel("menu");
    nav.push(Route::popup(menu, QPoint(5, 5)));
    turn();
    EXPECT_TRUE(f.chrome->sent.empty());
    EXPECT_TRUE(nav.pop());
    // The alert stack stays above whatever is pushed.
    auto* later = new QWidget;
    nav.push(Route::page(later));
    const QObjectList& kids = nav.children();
    const auto stackAt = std::ranges::find(kids, f.pile());
    const auto pageAt = std::ranges::find_if(kids, [later](QObject* o) {
        auto* w = qobject_cast<QWidget*>(o);
        return w != nullptr && w->isAncestorOf(later);
    });
    EXPECT_GT(stackAt - kids.begin(), pageAt - kids.begin());
    nav.pop();
    turn();
}

TEST(RootView, BarInEachPaletteAndTheSettingsPageInThePanel) {
    RootFixture f;
    f.root->resize(736, 68);
    f.root->setAttribute(Qt::WA_TranslucentBackground);  // as in the program's window
    for (PaletteId id : {PaletteId::midnight, PaletteId::carbon, PaletteId::obsidian}) {
        f.root->setAppPalette(AppPalette::of(id), false);
        const QImage bar = f.root->grab().toImage();
        bar.save(picture(QString::fromStdString("bar-" + paletteIdNames.nameString(id) + ".png")));
        // The bar's body is its palette's raised surface; outside the rounded corner is clear.
        EXPECT_EQ(bar.pixelColor(300, 34).rgb(), QColor::fromRgba(AppPalette::of(id).surfaceElevated()).rgb());
        EXPECT_EQ(bar.pixelColor(0, 0).alpha(), 0);
    }
    // The menu channel's "settings" opens the settings page in the panel, back to the bar on close.
    std::string method = "menuAction";
    EXPECT_TRUE(quorvane::testing::runTask(toolkit::MethodChannel("quorvane/menu", f.hostEnd)
                                               .invokeMethod(std::move(method), toolkit::EncodableValue("settings")))
                    .isNull());
    turn();
    EXPECT_EQ(f.root->openPageKind(), PageKind::settings);
    EXPECT_EQ(f.chrome->sent, (std::vector<std::string>{"panel"}));
    f.root->resize(1100, 780);
    f.root->grab().save(picture("settings-page.png"));
    f.root->navigator().pop();
    turn();
    EXPECT_EQ(f.chrome->sent, (std::vector<std::string>{"panel", "bar"}));
}

}  // namespace
}  // namespace vantlo
