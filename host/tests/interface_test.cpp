// The application's shared interface on real widgets (offscreen), with pictures for a
// reader under build/test-output/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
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
#include "vantlo/ui/recording_bar_screen.h"
#include "vantlo/ui/cta_spinner.h"
#include "vantlo/ui/desktop_dialog.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/root_view.h"
#include "vantlo/ui/spring_hover_button.h"
#include "vantlo/ui/window_shape.h"

namespace vantlo {
namespace {

using std::chrono::milliseconds;

// Runs a fixed four passes, so that work queued while one pass is handled gets a later one. It
// does not wait for a condition; where a test needs that, as when the pile closes behind the
// pointer, it uses QTest::qWaitFor.
void turn() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
    }
}

QString picture(const QString& name) { return quorvane::testing::outputDir() + "/" + name; }

// Stands in for the window: mode requests are noted by name in the order they arrive, and the
// other calls finish at once without a trace. Tests compare the whole list, so a repeated or extra
// request fails them just as a missing one does.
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

    // The clock and the chrome are put in place before the view is built, so whatever the view
    // takes from them while it is constructed already belongs to the test.
    RootFixture() {
        toolkit::BinaryMessenger::link(hostEnd, appEnd);
        AppAlertsController::instance().setClock(clock);
        auto container = std::make_shared<toolkit::ProviderContainer>();
        container->override(windowChromeProvider, std::shared_ptr<WindowChrome>(chrome));
        root = std::make_unique<RootView>(container, appEnd);
        root->resize(1100, 780);
        root->show();
    }
    // The alerts controller is one instance shared by the whole test program. The view goes first,
    // while the fake clock is still set, and then the system clock is put back so that the next
    // test does not inherit this one's.
    ~RootFixture() {
        root.reset();
        AppAlertsController::instance().setClock(UiClock::system());
    }
    // Inside the window or in a window of its own.
    AlertStackOverlay* pile() const {
        // Searches the application's widgets rather than the root's children, because a floating
        // pile is a window of its own. It takes the first one found, which is enough while one
        // fixture is alive at a time.
        for (QWidget* w : QApplication::allWidgets()) {
            if (auto* stack = qobject_cast<AlertStackOverlay*>(w)) return stack;
        }
        return nullptr;
    }
    void showMode(WindowMode mode) {
        turn();  // after the bar's own request for bar mode, which follows its first frame
        auto& modes = root->modes();
        quorvane::testing::runTask(mode == WindowMode::panel ? modes.showPanel()
                                   : mode == WindowMode::pill ? modes.showPill()
                                                              : modes.showBar());
        turn();
    }
};

// Sends press and release straight to the widget, so it is hit even if another one lies over it,
// and the effects of its handlers are there when this returns. The position is in the widget's own
// coordinates and may be fractional, as the centre of a pill can be.
void click(QWidget* w, QPointF at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, {}, {});
    QApplication::sendEvent(w, &release);
}

// The three alerts are listed in the order they were raised, so the front is the success with its
// Undo action and the back is whatever was raised last.
TEST(AlertStack, PileCollapsedAndExpandedWithTimersPausedWhileOpen) {
    RootFixture f;
    f.showMode(WindowMode::panel);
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
    // The entry above is a copy, since it is still compared after its alert has left the list. The
    // layout's rectangles are relative to the pill, so the clicks add the pill's own corner to
    // them.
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

// Checks the placement as plain arithmetic on three inputs, without a window: the host's frame,
// the pile's size and the screen's area. Centred and 8 px below comes first, then a shift to stay
// within the screen's sides, and a move above if there is no room below.
TEST(AlertStack, FloatingPlaceIsCentredBelowTheWindowAndStaysOnTheScreen) {
    const QRect screen(0, 0, 1600, 1000);
    const QSize pile(560, 60);
    // The bar's case: x = 480 + 640 / 2 - 560 / 2 = 520 and y = 24 + 70 + 8 = 102. Halves are
    // rounded down one by one, so 481 with a width of 641 gives 481 + 320 - 280 = 521.
    const struct {
        const char* what;
        QRect host;
        // The area's sides limit x: on the 1600 px wide screen the pile may start at 1600 - 560 =
        // 1040 at the latest. An empty rectangle means no limit, so the last case keeps -100 + 320
        // - 280 = -60.
        QRect area;
        // With a host at 950 and 40 high, the pile below would end at 998 + 60 = 1058, past 1000,
        // so it goes above at 950 - 8 - 60 = 882. With a host from 40 to 960, above would start at
        // -28, so it stays below at 968 although that too reaches past the edge.
        QPoint at;
    } cases[] = {
        {"bar", {480, 24, 640, 70}, screen, {520, 102}},
        {"pill", {700, 24, 200, 44}, screen, {520, 76}},
        {"odd widths centre alike", {481, 24, 641, 70}, screen, {521, 102}},
        {"dragged past the left edge", {-100, 24, 640, 70}, screen, {0, 102}},
        {"dragged past the right edge", {1300, 24, 640, 70}, screen, {1040, 102}},
        {"no room below: above", {480, 950, 640, 40}, screen, {520, 882}},
        {"room for neither: below", {480, 40, 640, 920}, screen, {520, 968}},
        {"a second screen's area", {1700, 124, 640, 70}, {1600, 100, 1920, 1080}, {1740, 202}},
        {"no screen known", {-100, 24, 640, 70}, QRect(), {-60, 102}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AlertStackOverlay::floatingGeometry(c.host, pile, c.area), QRect(c.at, pile)) << c.what;
    }
}

// The host's window frame and where the floating pile must sit under it: centred, 8 px down.
QPoint belowCentre(const QRect& frame, int width) {
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: a frame at 24 with a
    // height of 70 has its bottom at 93, and the pile starts at 93 + 1 + 8 = 102.
    return {frame.x() + frame.width() / 2 - width / 2, frame.bottom() + 1 + AlertStackOverlay::kFloatingGap};
}

// The pile is looked up once and that pointer is used to the end, so the stack must remain one and
// the same object while it changes between child widget and window.
TEST(AlertStack, BarAndPillShowThePileInAWindowOfItsOwnThePanelInside) {
    RootFixture f;
    auto& alerts = AppAlertsController::instance();
    f.root->setGeometry(80, 24, 640, 70);
    turn();
    AlertStackOverlay* pile = f.pile();
    ASSERT_NE(pile, nullptr);
    EXPECT_TRUE(pile->floating());
    EXPECT_TRUE(pile->isWindow());
    EXPECT_FALSE(pile->isVisible()) << "no alerts, no window";
    EXPECT_EQ(pile->windowFlags() & AlertStackOverlay::kFloatingFlags, AlertStackOverlay::kFloatingFlags);
    EXPECT_TRUE(pile->testAttribute(Qt::WA_ShowWithoutActivating));

    AppAlerts::success("Export complete", AppAlertAction{"Show in file manager", [] {}});
    AppAlerts::success("Recording deleted");
    turn();
    pile->settle();
    // Mode changes and drags with the alerts on screen: they stay, and go where the window is.
    const struct {
        const char* what;
        WindowMode mode;
        QRect host;
    } steps[] = {
        {"bar", WindowMode::bar, {80, 24, 640, 70}},
        {"bar dragged", WindowMode::bar, {10, 300, 640, 70}},
        {"pill", WindowMode::pill, {300, 24, 200, 44}},
        {"panel", WindowMode::panel, {0, 0, 1100, 780}},
        {"bar again", WindowMode::bar, {80, 24, 640, 70}},
        {"pill again", WindowMode::pill, {300, 24, 200, 44}},
        {"panel again", WindowMode::panel, {0, 0, 1100, 780}},
    };
    // The steps share one fixture and build on each other, so they cover the changes between
    // floating and inside in both directions and not just the end states.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        f.showMode(step.mode);
        // The recording chrome moves nothing, so the test gives the root view the place the real
        // window would take in this mode.
        f.root->setGeometry(step.host);
        turn();
        pile->settle();
        EXPECT_EQ(alerts.list().size(), 2u);
        EXPECT_TRUE(pile->isVisible());
        EXPECT_EQ(pile->width(), int(AlertStackOverlay::kBoxWidth));
        EXPECT_GE(pile->height(), int(pileHeight(2, false)));
        if (step.mode == WindowMode::panel) {
            EXPECT_FALSE(pile->floating());
            EXPECT_EQ(pile->parentWidget(), &f.root->navigator());
            EXPECT_EQ(pile->geometry().topLeft(), QPoint((1100 - 560) / 2, 16));
        } else {
            EXPECT_TRUE(pile->floating());
            EXPECT_TRUE(pile->isWindow());
            EXPECT_EQ(pile->geometry().topLeft(), belowCentre(f.root->frameGeometry(), pile->width()));
        }
    }

    // The last alerts go: the floating window goes with them, and comes back for the next.
    f.showMode(WindowMode::bar);
    f.root->setGeometry(80, 24, 640, 70);
    turn();
    // Goes over a copy, because dismiss() changes the list that is being read.
    for (const AlertEntry& e : AlertList(alerts.list())) alerts.dismiss(e);
    turn();
    EXPECT_FALSE(pile->isVisible());
    AppAlerts::warning("Microphone disconnected");
    turn();
    pile->settle();
    EXPECT_TRUE(pile->isVisible());
    EXPECT_EQ(pile->geometry().topLeft(), belowCentre(f.root->frameGeometry(), pile->width()));
}

// The desktop as an X server without a compositor shows it: the windows' clear pixels show
// black, so only the floating pile's shape (its mask) reaches the screen.
QImage desktopPicture(QWidget& bar, AlertStackOverlay& pile) {
    const QRect shown = bar.frameGeometry().united(pile.geometry()).adjusted(-40, -20, 40, 40);
    QImage desk(shown.size(), QImage::Format_ARGB32_Premultiplied);
    desk.fill(QColor(0x5A, 0x6E, 0x82));
    QPainter p(&desk);
    p.translate(-shown.topLeft());
    p.drawPixmap(bar.geometry().topLeft(), bar.grab());
    QImage alerts(pile.size(), QImage::Format_ARGB32_Premultiplied);
    alerts.fill(Qt::black);
    QPainter(&alerts).drawPixmap(0, 0, pile.grab());
    // An empty mask means that the window is not cut at all, so the whole rectangle counts then.
    p.setClipRegion((pile.mask().isEmpty() ? QRegion(pile.rect()) : pile.mask()).translated(pile.pos()));
    p.drawImage(pile.pos(), alerts);
    return desk;
}

TEST(AlertStack, TheFloatingPileIsCutToItsPillsFansOutAndRunsItsActions) {
    RootFixture f;
    setWindowsNeedShapeMask(true);
    // Runs on each way out, including an ASSERT that ends the test early. Both settings belong to
    // the whole program: later tests would otherwise get shape masks, or find their windows opened
    // by the pointer resting on them.
    struct Restore {
        ~Restore() {
            setWindowsNeedShapeMask(false);
            QCursor::setPos(-10000, -10000);  // off every later test's windows
        }
    } restore;
    auto& alerts = AppAlertsController::instance();
    f.root->setAttribute(Qt::WA_TranslucentBackground);  // as in the program's window
    f.root->setGeometry(80, 24, 640, 70);
    turn();
    int revealed = 0;
    AppAlerts::success("Export complete · rec_export_1718.mp4", AppAlertAction{"Show in file manager", [&revealed] { ++revealed; }});
    AppAlerts::success("Recording deleted");
    turn();
    AlertStackOverlay* pile = f.pile();
    ASSERT_NE(pile, nullptr);
    pile->settle();
    ASSERT_TRUE(pile->isVisible());
    // The list runs from oldest to newest, while the pile shows the newest on top: the deleted
    // alert is last in the list, and its pill lies above the exported one once fanned out.
    const AlertEntry exported = alerts.list().front();
    const AlertEntry deleted = alerts.list().back();
    desktopPicture(*f.root, *pile).save(picture("alerts-floating-collapsed.png"));
    // The mask holds the pills and nothing around them.
    const QRect front = pile->pillRect(deleted.key())->toAlignedRect();
    EXPECT_TRUE(pile->mask().contains(front.center()));
    EXPECT_FALSE(pile->mask().contains(QPoint(0, 0)));
    EXPECT_FALSE(pile->mask().contains(front.topLeft())) << "rounded corners";

    // The pointer over it fans it out and pauses both timers; the window grows with it.
    QCursor::setPos(pile->mapToGlobal(front.center()));
    turn();
    ASSERT_TRUE(pile->expanded());
    pile->settle();
    EXPECT_FALSE(alerts.timerRunning(exported.key()));
    EXPECT_FALSE(alerts.timerRunning(deleted.key()));
    EXPECT_GE(pile->height(), int(pileHeight(2, true)));
    EXPECT_EQ(pile->geometry().topLeft(), belowCentre(f.root->frameGeometry(), pile->width()));
    desktopPicture(*f.root, *pile).save(picture("alerts-floating-expanded.png"));
    const QRectF top = *pile->pillRect(deleted.key());
    const QRectF below = *pile->pillRect(exported.key());
    // Makes sure that there are more than 2 px between the pills, so that the point halfway really
    // lies outside both.
    ASSERT_LT(top.bottom() + 2, below.top());
    const QPoint gap(int(top.center().x()), int((top.bottom() + below.top()) / 2));
    EXPECT_FALSE(pile->mask().contains(gap));

    // Leaving through the gap between two pills keeps it open; leaving the pile closes it.
    QCursor::setPos(pile->mapToGlobal(gap));
    // The gap is cut out of the window, so a pointer there does leave it. The event alone must not
    // close the pile; what counts is that the pointer is still within it.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(pile, &leave);
    EXPECT_TRUE(pile->expanded());
    QCursor::setPos(f.root->geometry().center());
    EXPECT_TRUE(QTest::qWaitFor([pile] { return !pile->expanded(); }, 5000));
    EXPECT_TRUE(alerts.timerRunning(exported.key())) << "closing resumes";

    // Its action runs from the floating window and dismisses its alert; a tap on a pill
    // without one dismisses it, and the empty window hides.
    pile->setExpanded(true);
    pile->settle();
    const AlertPillLayout layout = layoutAlertPill(exported);
    click(pile, pile->pillRect(exported.key())->topLeft() + layout.action.center());
    EXPECT_EQ(revealed, 1);
    ASSERT_EQ(alerts.list().size(), 1u);
    pile->settle();
    click(pile, pile->pillRect(deleted.key())->center());
    EXPECT_TRUE(alerts.list().empty());
    turn();
    EXPECT_FALSE(pile->isVisible());
    EXPECT_FALSE(pile->expanded()) << "a new alert is not held by a pile that hid under the pointer";
}

TEST(DesktopDialog, HoldsThePanelAndABarrierClickClosesItWithNoResult) {
    RootFixture f;
    // Two levels of optional tell two states apart: the outer one is empty until the awaiting code
    // has run on, the inner one is empty if the dialog closed without a result.
    auto result = std::make_shared<std::optional<std::optional<QString>>>();
    // The lambda takes what it needs as parameters, which live in the coroutine's frame. Captures
    // would belong to the lambda object, and that is gone by the time the dialog closes and the
    // coroutine goes on.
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
    // Neither the page nor the popup asked for a window mode, unlike the dialog, which asks for
    // the panel.
    EXPECT_TRUE(f.chrome->sent.empty());
    EXPECT_TRUE(nav.pop());
    // The alert stack stays above whatever is pushed (in the panel, where it is inside).
    f.showMode(WindowMode::panel);
    ASSERT_EQ(f.pile()->parentWidget(), &nav);
    auto* later = new QWidget;
    nav.push(Route::page(later));
    // Qt keeps child widgets in stacking order with the topmost last, so a higher index means
    // nearer to the viewer.
    const QObjectList& kids = nav.children();
    const auto stackAt = std::ranges::find(kids, f.pile());
    const auto pageAt = std::ranges::find_if(kids, [later](QObject* o) {
        auto* w = qobject_cast<QWidget*>(o);
        return w != nullptr && w->isAncestorOf(later);
    });
    // The page sits inside its route's frame, so the search above looks for the child that
    // contains it. If none did, pageAt would be the end and the comparison would fail.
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
    // Sent from the host's end. The answer comes while the page is still open, as the checks after
    // it show; it does not wait for the page to close.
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
