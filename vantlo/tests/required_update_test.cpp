/*
 * Follows a required update from feed text to the screen that blocks work. The feed tests build
 * small RSS documents, parse them for a running build and system version, and fetch them from a
 * local HTTP server. The service tests run the updater against a fake backend whose call log shows
 * order and repeats. The gate tests put a candidate straight into the provider container, where
 * the gate weighs it against the recording state, and call settle() between changing that state
 * and reading the gate.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "test_support/test_support.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/state/window_mode_controller.h"
#include "vantlo/tests/fake_window_chrome.h"
#include "vantlo/tests/routed_http_server.h"
#include "vantlo/update/required_update.h"
#include "vantlo/update/required_update_gate.h"
#include "vantlo/ui/required_update_gate.h"
#include "vantlo/update/updater_service.h"
#include "vantlo/update/late_services.h"
#include "vantlo/state/onboarding_store.h"
#include "vantlo/tests/store_test_support.h"
#include "vantlo/ui/required_update_install.h"
#include "vantlo/ui/root_view.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/method_channel.h"

namespace vantlo::testing {
namespace {

using quorvane::testing::runTask;

// One round may post events for the next, hence ten. This does not wait for timers or replies that
// are not yet due.
void settle() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// A feed of the given items inside a channel with the given minimum.
QByteArray feed(const QString& minimum, const QString& items) {
    // A null minimum leaves the element out, while "0" writes it. Both texts go through one arg()
    // call, which fills the places in a single pass, so the items' own text is not searched for
    // places.
    return QString(R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:q="urn:quorvane:update"><channel><title>Quorvane</title>%1%2</channel></rss>)")
        .arg(minimum.isNull() ? QString() : "<quorvaneMinimumSupportedBuild>" + minimum + "</quorvaneMinimumSupportedBuild>",
             items)
        .toUtf8();
}

// The tests fill this by position, as in {"110", "2.0", url, signature, extra, pubDate}, so moving
// a field would silently change what they feed in. The defaults make an acceptable item, of which
// a case then spoils one thing.
struct Item {
    QString version;
    QString shortVersion = "1.0";
    QString url = "https://example.com/q.tar.gz";
    QString signature = "sig";
    QString extra;
    QString pubDate = "Wed, 01 May 2024 10:15:00 +0000";
    QString text() const {
        // A null signature drops the attribute; an empty one would still write it.
        return QString(R"(<item><q:version>%1</q:version><q:shortVersionString>%2</q:shortVersionString>)"
                       R"(<pubDate>%3</pubDate>%4<enclosure url="%5" %6/></item>)")
            .arg(version, shortVersion, pubDate, extra, url,
                 signature.isNull() ? QString() : QString("q:edSignature=\"%1\"").arg(signature));
    }
};

QString items(std::initializer_list<Item> list) {
    QString all;
    for (const Item& i : list) all += i.text();
    return all;
}

// Reduces the answer to its build number. The bounds in the items are measured against the
// defaults, build 100 on system 13.6; nullopt stands for a system whose version is unknown.
std::optional<qint64> chosen(const QByteArray& xml, qint64 build = 100, std::optional<QString> system = QString("13.6")) {
    const auto update = parseRequiredUpdate(xml, build, system);
    return update ? std::optional(update->version) : std::nullopt;
}

// With build 100 and a minimum of 105 the highest acceptable item wins, not the lowest that meets
// the minimum: of 104, 106 and 110 it is 110. The cases for skipped items spoil 110 and keep a
// plain 106, so the answer 106 shows that one bad item does not cost the rest.
TEST(RequiredUpdateFeedTest, RulesOfTheFeed) {
    const QString three = items({{"104"}, {"106"}, {"110", "2.0"}});
    EXPECT_EQ(chosen(feed("105", three)), 110);
    const auto update = parseRequiredUpdate(feed("105", three), 100, QString("13.6"));
    ASSERT_TRUE(update);
    EXPECT_EQ(update->shortVersion, "2.0");
    EXPECT_EQ(quorvane::formatIsoUtc(update->pubDate), "2024-05-01T10:15:00.000Z");
    // No minimum, zero, or one not above the build: nothing, whatever the items.
    EXPECT_EQ(chosen(feed(QString(), three)), std::nullopt);
    EXPECT_EQ(chosen(feed("0", three)), std::nullopt);
    // A build equal to the minimum is still supported.
    EXPECT_EQ(chosen(feed("100", three)), std::nullopt);
    EXPECT_EQ(chosen(feed("abc", three)), std::nullopt);
    // Skipped items leave the next best one.
    EXPECT_EQ(chosen(feed("105", items({{"106"}, {"110", "2.0", "http://example.com/q"}}))), 106);
    EXPECT_EQ(chosen(feed("105", items({{"106"}, {"110", ""}}))), 106);
    EXPECT_EQ(chosen(feed("105", items({{"106"}, {"110", "2.0", "https://example.com/q", QString()}}))), 106);
    EXPECT_EQ(chosen(feed("105", items({{"106"}, {"110", "2", "https://e.com/q", "s",
                                                  "<q:minimumSystemVersion>14.0</q:minimumSystemVersion>"}}))),
              106);
    // The bound 13 means 13.0, not any 13.x, so 13.6 lies above it.
    EXPECT_EQ(chosen(feed("105", items({{"106"}, {"110", "2", "https://e.com/q", "s",
                                                  "<q:maximumSystemVersion>13</q:maximumSystemVersion>"}}))),
              106);
    // This bound concerns the running build, not the system: 100 is below 101.
    EXPECT_EQ(chosen(feed("105", items({{"106"}, {"110", "2", "https://e.com/q", "s",
                                                  "<q:minimumUpdateVersion>101</q:minimumUpdateVersion>"}}))),
              106);
    // Without a system version, bounded items are passed over.
    EXPECT_EQ(chosen(feed("105", items({{"106"}, {"110", "2", "https://e.com/q", "s",
                                                  "<q:maximumSystemVersion>99</q:maximumSystemVersion>"}})),
                     100, std::nullopt),
              106);
    // A date in another zone voids the whole answer; GMT and +0000 pass.
    EXPECT_EQ(chosen(feed("105", items({{"106"}, {"110", "2", "https://e.com/q", "s", "",
                                                  "Wed, 01 May 2024 10:15:00 +0200"}}))),
              std::nullopt);
    EXPECT_EQ(chosen(feed("105", items({{"110", "2", "https://e.com/q", "s", "", "Wed, 01 May 2024 10:15:00 GMT"}}))), 110);
    // Equal versions: the first stays.
    const auto first = parseRequiredUpdate(feed("105", items({{"110", "first"}, {"110", "second"}})), 100, QString("1"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->shortVersion, "first");
    // Not XML, an unreadable bound: nothing.
    EXPECT_EQ(chosen("<rss><channel>"), std::nullopt);
    EXPECT_EQ(chosen(feed("105", items({{"110", "2", "https://e.com/q", "s",
                                        "<q:minimumSystemVersion>14.x</q:minimumSystemVersion>"}}))),
              std::nullopt);
    // Another prefix for the same namespace matches; the same name in no namespace does not.
    QByteArray other = feed("105", items({{"110"}}));
    // Elements follow a bracket and the signature attribute follows a space, so each form needs
    // its own replacement; one left out would keep a prefix that is no longer declared.
    other.replace("xmlns:q=", "xmlns:u=").replace("<q:", "<u:").replace("</q:", "</u:").replace(" q:", " u:");
    EXPECT_EQ(chosen(other), 110);
}

TEST(RequiredUpdateFeedTest, NonAsciiVersionsAndTheEncodingTheFeedDeclares) {
    QByteArray latin1 = feed("105", items({{"110", QString::fromUtf8("2.0 \u00e9t\u00e9")}}));
    const auto utf8 = parseRequiredUpdate(latin1, 100, QString("1"));
    ASSERT_TRUE(utf8);
    EXPECT_EQ(utf8->shortVersion, QString::fromUtf8("2.0 \u00e9t\u00e9"));
    // Each é goes from the two bytes C3 A9 to the single byte E9. The declaration must change
    // along with the bytes, since a lone E9 before a "t" is not valid UTF-8.
    QByteArray declared = QString(latin1).toLatin1();
    declared.replace("encoding=\"utf-8\"", "encoding=\"ISO-8859-1\"");
    const auto fromLatin1 = parseRequiredUpdate(declared, 100, QString("1"));
    ASSERT_TRUE(fromLatin1);
    EXPECT_EQ(fromLatin1->shortVersion, QString::fromUtf8("2.0 \u00e9t\u00e9"));
}

TEST(RequiredUpdateFeedTest, VersionsDatesAndSystemVersion) {
    // Missing parts count as zero, so 14 equals 14.0.0. Parts compare as numbers: 10 is above 9,
    // though as text "14.10" would sort before "14.9". An empty part, as after the dot in "14.",
    // throws.
    EXPECT_EQ(compareVersions("14", "14.0.0"), 0);
    EXPECT_GT(compareVersions("14.10", "14.9"), 0);
    EXPECT_LT(compareVersions("13.6", "14.0"), 0);
    EXPECT_THROW(compareVersions("14.", "14"), std::invalid_argument);
    // The three date forms of HTTP, all for the same instant. The second has a two-digit year,
    // read as 1994; the third pads the day with a space and names no zone, which means UTC.
    for (const char* date : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
        SCOPED_TRACE(date);
        const auto parsed = parseHttpDate(date);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(quorvane::formatIsoUtc(*parsed), "1994-11-06T08:49:37.000Z");
    }
    // A day the month does not have is refused, not carried over into March.
    EXPECT_FALSE(parseHttpDate("Sun, 31 Feb 1994 08:49:37 GMT"));
    QTemporaryDir dir;
    QFile release(dir.filePath("os-release"));
    ASSERT_TRUE(release.open(QIODevice::WriteOnly));
    release.write("NAME=\"Debian\"\nVERSION_ID=\"12\"\n");
    release.close();
    // Paths are tried in order, a missing file leads on to the next, and the quotes around the
    // value are dropped.
    EXPECT_EQ(systemVersion({dir.filePath("missing"), dir.filePath("os-release")}), "12");
    EXPECT_EQ(systemVersion({dir.filePath("missing")}), std::nullopt);
    EXPECT_EQ(buildNumberOf("1.4.0+25"), 25);
    EXPECT_EQ(feedUrlFor("http://example.com"), "");  // plain http only on this computer
    EXPECT_EQ(feedUrlFor("https://example.com/"), "https://example.com/appcast.xml");
}

// In these cases a failed fetch ends with an empty result and throws nothing, so a caller cannot
// tell it from a feed that requires no update. Wherever a body is sent it is a good one, so a
// refusal comes from the one condition changed.
TEST(RequiredUpdateFeedTest, FetchLimitsStatusAndTimeOut) {
    RoutedHttpServer server;
    QNetworkAccessManager network;
    const QString system = "1";
    QByteArray body = feed("105", items({{"110"}}));
    // White space after the root element is legal XML, so padding changes the size and nothing
    // else.
    const auto padded = [&body](qint64 size) {
        QByteArray b = body;
        b.append(QByteArray(size - b.size(), ' '));
        return b;
    };
    server.route("/appcast.xml", {200, padded(kMaxFeedBytes), "application/rss+xml"});
    EXPECT_TRUE(runTask(fetchRequiredUpdate(network, server.url(), "1.0+100", system)));
    server.route("/appcast.xml", {200, padded(kMaxFeedBytes + 1), "application/rss+xml"});
    EXPECT_FALSE(runTask(fetchRequiredUpdate(network, server.url(), "1.0+100", system)));
    server.route("/appcast.xml", {500, body});
    EXPECT_FALSE(runTask(fetchRequiredUpdate(network, server.url(), "1.0+100", system)));
    server.route("/appcast.xml", {200, body});
    EXPECT_FALSE(runTask(fetchRequiredUpdate(network, server.url(), "garbage", system)));
    // No answer comes, so the 200 ms limit has to end the fetch.
    server.route("/appcast.xml", {.hang = true});
    EXPECT_FALSE(runTask(fetchRequiredUpdate(network, server.url(), "1.0+100", system, std::chrono::milliseconds(200))));
    server.clear();
    EXPECT_FALSE(runTask(fetchRequiredUpdate(network, "", "1.0+100", system)));
    EXPECT_TRUE(server.requests().isEmpty());  // no site, no request
}

// --- update service ------------------------------------------------------------------------------

struct FakeBackend final : UpdaterBackend {
    std::vector<std::string> calls;
    // How many of the next setFeedURL calls fail. It goes on falling below zero afterwards, which
    // still means success, as the condition is more than zero.
    int failSetFeed = 0;
    // When set, a check stays open until the test completes this. It is read as the check starts,
    // so it must be set beforehand.
    std::shared_ptr<SharedCompletion> hold;
    QCoro::Task<void> setFeedURL() override {
        calls.push_back("setFeedURL");
        if (failSetFeed-- > 0) throw std::runtime_error("no plug-in");
        co_return;
    }
    QCoro::Task<void> checkForUpdates(bool inBackground) override {
        calls.push_back(inBackground ? "check:background" : "check:foreground");
        if (hold) co_await hold->wait();
    }
};

// A fetch whose end the test decides. The pointer is taken by value, so the suspended coroutine
// keeps the completion alive by itself.
QCoro::Task<std::optional<RequiredUpdate>> foundAfter(std::shared_ptr<SharedCompletion> gate) {
    co_await gate->wait();
    co_return RequiredUpdate{110, "2.0", {}};
}

// The first two checks start while the fetch is held back, so the second has to join the first;
// the third comes later and gets the remembered result. A required update also suppresses the
// background check, which the second service, finding none, does run.
TEST(UpdaterServiceTest, OneStartupCheckSharedAndRemembered) {
    auto backend = std::make_shared<FakeBackend>();
    int fetches = 0;
    auto gate = SharedCompletion::pending();
    UpdaterService service(backend, [&fetches, gate]() -> QCoro::Task<std::optional<RequiredUpdate>> {
        ++fetches;
        return foundAfter(gate);
    });
    auto a = service.checkAtStartup();
    auto b = service.checkAtStartup();
    gate->complete();
    EXPECT_EQ(runTask(std::move(a))->version, 110);
    EXPECT_EQ(runTask(std::move(b))->version, 110);
    EXPECT_EQ(runTask(service.checkAtStartup())->version, 110);
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(backend->calls, std::vector<std::string>{"setFeedURL"});  // no background check

    auto quiet = std::make_shared<FakeBackend>();
    // Without a fetcher nothing is required. That empty outcome is remembered too: two startup
    // checks leave one set-up and one background check.
    UpdaterService none(quiet, {});
    EXPECT_FALSE(runTask(none.checkAtStartup()));
    EXPECT_FALSE(runTask(none.checkAtStartup()));
    EXPECT_EQ(quiet->calls, (std::vector<std::string>{"setFeedURL", "check:background"}));
}

// Three foreground checks give four calls: the first stops at the failed set-up before reaching
// the check, the second sets up again and checks, and the third finds the set-up done and goes
// straight to the check.
TEST(UpdaterServiceTest, SetUpIsRetriedAfterAFailureAndPrecedesTheForegroundCheck) {
    auto backend = std::make_shared<FakeBackend>();
    backend->failSetFeed = 1;
    UpdaterService service(backend, {});
    EXPECT_FALSE(quorvane::testing::failureMessageOf(service.checkForUpdates()).empty());
    EXPECT_FALSE(service.startupCheckDone());
    runTask(service.checkForUpdates());
    runTask(service.checkForUpdates());
    EXPECT_EQ(backend->calls,
              (std::vector<std::string>{"setFeedURL", "setFeedURL", "check:foreground", "check:foreground"}));
}

// --- gate ------------------------------------------------------------------------------------------

using NullChrome = ModeLoggingChrome;

// A screen with a button and a field under a gate, and the switches that drive it. The screen is
// declared after the container and the window modes, so it is destroyed before the rig lets go of
// them.
struct GateRig {
    std::shared_ptr<toolkit::ProviderContainer> container = std::make_shared<toolkit::ProviderContainer>();
    std::shared_ptr<NullChrome> chrome = std::make_shared<NullChrome>();
    std::shared_ptr<WindowModeController> modes = std::make_shared<WindowModeController>(chrome);
    QWidget screen;
    QPushButton* button = new QPushButton("Record", &screen);
    QLineEdit* field = new QLineEdit(&screen);
    int clicks = 0;
    int checks = 0;
    std::shared_ptr<SharedCompletion> checkDone = SharedCompletion::pending();
    RequiredUpdateGate* gate;

    GateRig() {
        auto* layout = new QVBoxLayout(&screen);
        layout->addWidget(button);
        layout->addWidget(field);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        screen.resize(720, 460);
        screen.setAttribute(Qt::WA_DontShowOnScreen);
        // The lambda passes on the task of wait() and is no coroutine itself, so no suspended
        // frame refers to its captures. It counts checks asked for, not checks finished.
        gate = new RequiredUpdateGate(&screen, container, modes, [this]() -> QCoro::Task<void> {
            ++checks;
            return checkDone->wait();
        });
        screen.show();
        settle();
    }
    void require() { container->read(requiredUpdateCandidateProvider)->set(RequiredUpdate{110, "2.0", {}}); }
    void recording(bool busy) { container->read(recordingBusyProvider)->set(busy); }
    // The events go straight to the button, so a widget merely lying on top would not stop them:
    // blocking has to come from an event filter. sendEvent delivers at once, which is why the
    // count can be compared without settle().
    bool clickReachesTheScreen() {
        const int before = clicks;
        const QPointF centre(button->width() / 2.0, button->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, centre, button->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, centre, button->mapToGlobal(centre), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(button, &press);
        QApplication::sendEvent(button, &release);
        return clicks > before;
    }
    bool keyReachesTheScreen() {
        const QString before = field->text();
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
        QApplication::sendEvent(field, &key);
        return field->text() != before;
    }
};

TEST(RequiredUpdateGateTest, BlocksInputHoldsThePanelAndWaitsForRecordings) {
    GateRig rig;
    EXPECT_TRUE(rig.clickReachesTheScreen());
    rig.recording(true);
    rig.require();
    settle();
    EXPECT_FALSE(rig.gate->blocking());  // a recording runs to its end first
    EXPECT_TRUE(requiredUpdatePending(*rig.container));  // while work still refuses
    EXPECT_TRUE(rig.clickReachesTheScreen());
    rig.recording(false);
    settle();
    ASSERT_TRUE(rig.gate->blocking());
    EXPECT_TRUE(rig.gate->isVisible());
    EXPECT_EQ(rig.gate->geometry(), rig.screen.rect());
    EXPECT_FALSE(rig.clickReachesTheScreen());
    EXPECT_FALSE(rig.keyReachesTheScreen());
    // Blocking also takes a hold on panel mode. It is counted, so it must be given back when the
    // barrier lifts, as the zero further down shows.
    EXPECT_EQ(rig.modes->state(), WindowMode::panel);
    EXPECT_EQ(rig.modes->panelHoldCount(), 1);
    // A window kept off the display may not become active, and then no widget has the focus at
    // all; both outcomes pass.
    EXPECT_TRUE(rig.gate->dialog()->updateButton()->hasFocus() || QApplication::focusWidget() == nullptr);

    // Escape does not dismiss; a shortcut override (Ctrl+Q) still passes the barrier.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(rig.gate->dialog(), &escape);
    EXPECT_TRUE(rig.gate->blocking());
    QKeyEvent quit(QEvent::ShortcutOverride, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(rig.gate->eventFilter(rig.button, &quit));

    rig.screen.grab().save(QDir(quorvane::testing::outputDir()).filePath("required_update_gate.png"));

    // A recording starting meanwhile lifts the barrier and the hold.
    rig.recording(true);
    settle();
    EXPECT_FALSE(rig.gate->blocking());
    EXPECT_EQ(rig.modes->panelHoldCount(), 0);
    EXPECT_TRUE(rig.clickReachesTheScreen());
}

TEST(RequiredUpdateGateTest, UpdateNowStartsOneCheckAndShowsItsFailure) {
    GateRig rig;
    rig.require();
    settle();
    ASSERT_TRUE(rig.gate->blocking());
    QPushButton* now = rig.gate->dialog()->updateButton();
    // The first click disables the button, so the second does nothing. Count and label are right
    // before settle() because the click starts the check directly.
    now->click();
    now->click();
    EXPECT_EQ(rig.checks, 1);
    EXPECT_EQ(now->text(), "Opening updater…");
    EXPECT_FALSE(now->isEnabled());
    // The exception comes out of the wait that the check returned. The user gets a fixed sentence,
    // not the text "gone", and can press the button again.
    rig.checkDone->complete(std::make_exception_ptr(std::runtime_error("gone")));
    settle();
    EXPECT_EQ(now->text(), "Update now");
    EXPECT_TRUE(now->isEnabled());
    EXPECT_EQ(rig.gate->dialog()->errorText(), "Could not open the updater. Please try again.");
    rig.screen.grab().save(QDir(quorvane::testing::outputDir()).filePath("required_update_gate_error.png"));
}

// The gate as the program installs it, over the real root view with the bar.
TEST(RequiredUpdateGateTest, OverTheRootViewMenuActionsRefuseAndUpdateNowChecksOnce) {
    toolkit::BinaryMessenger hostEnd, appEnd;
    toolkit::BinaryMessenger::link(hostEnd, appEnd);
    QTemporaryDir dir;
    auto chrome = std::make_shared<NullChrome>();
    auto startup = std::make_shared<StartupResult>();
    startup->container = std::make_shared<toolkit::ProviderContainer>();
    startup->container->override(windowChromeProvider, std::shared_ptr<WindowChrome>(chrome));
    startup->container->override(onboardingStoreProvider,
                                 std::make_shared<OnboardingStore>(iniPrefs(dir.filePath("p.ini"))));
    startup->onboarding = {true, OnboardingStep::features};
    RootView view(startup, appEnd);
    view.resize(900, 560);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    auto backend = std::make_shared<FakeBackend>();
    auto updater = std::make_shared<UpdaterService>(backend, UpdaterService::Fetcher{});
    RequiredUpdateGate* gate = installRequiredUpdateGate(view, updater);
    settle();
    EXPECT_FALSE(gate->blocking());

    view.container().read(requiredUpdateCandidateProvider)->set(RequiredUpdate{910, "0.3.0", {}});
    settle();
    ASSERT_TRUE(gate->blocking());
    EXPECT_EQ(view.modes().state(), WindowMode::panel);
    // The action arrives through the menu channel, as from the platform side, and not as a mouse
    // or key event that the gate could filter. So it has to be refused where it is handled, which
    // shows in no page having opened.
    runTask(toolkit::MethodChannel("quorvane/menu", hostEnd).invokeMethod("menuAction", toolkit::EncodableValue("settings")));
    settle();
    EXPECT_FALSE(view.openPageKind().has_value());
    view.grab().save(QDir(quorvane::testing::outputDir()).filePath("required_update_gate_root_view.png"));

    // Set before the clicks so that both fall within one open check; otherwise the first could end
    // before the second click.
    backend->hold = SharedCompletion::pending();  // the updater stays open
    gate->dialog()->updateButton()->click();
    gate->dialog()->updateButton()->click();
    settle();
    backend->hold->complete();
    settle();
    EXPECT_EQ(backend->calls, (std::vector<std::string>{"setFeedURL", "check:foreground"}));
    EXPECT_TRUE(gate->blocking());  // it stays until the program ends
}

}  // namespace
}  // namespace vantlo::testing
