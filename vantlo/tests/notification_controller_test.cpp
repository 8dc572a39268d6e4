/*
 * Drives the notification controller between two fakes: a host bridge that answers channel calls
 * from a scripted status, and a local HTTP server with a scripted answer per path. A sync reads
 * the host's status, then registers or updates the installation and fetches the inbox, and the
 * tests compare the recorded calls and requests with that path. Without a service address only the
 * host part runs. The view tests put the real widgets on the same controller, change a script,
 * sync again and read what the widgets show.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include "quorvane_engine/utils/json_util.h"
#include "test_support/test_support.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/method_channel.h"
#include "vantlo/notifications/notification_controller.h"
#include "vantlo/ui/notifications/notification_views.h"
#include "vantlo/services/secure_kv.h"
#include "vantlo/ui/desktop_dialog.h"
#include "vantlo/ui/theme_scope.h"
#include "vantlo/tests/routed_http_server.h"

namespace vantlo::testing {
namespace {

using quorvane::Json;
using quorvane::testing::runTask;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

// Runs several rounds because handling one event may queue another, as when a click leads to a
// channel call and then to its reply.
void settle() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// The host's bridge as the controller sees it: a scripted status, and every call recorded.
struct FakeBridge {
    // The two messengers are linked as the ends of one pipe: the fake's channel sits on host, and
    // the controller gets app.
    toolkit::BinaryMessenger host;
    toolkit::BinaryMessenger app;
    toolkit::MethodChannel channel{NotificationController::kChannelName, host};
    std::vector<std::string> calls;
    EncodableMap status{{"permission", "authorized"}, {"apnsToken", EncodableValue()},
                        {"configured", false}, {"pendingInboxOpen", false}};
    // Runs inside a call, before the answer is made, so a test can look at the controller while it
    // is still waiting.
    std::function<void()> duringCall;

    // The handler captures this, so the object must stay where it was built. The status is copied
    // when the call arrives; changes made by a test apply from the next call on. Methods other
    // than the two named here are recorded and answered with an empty value.
    FakeBridge() {
        toolkit::BinaryMessenger::link(host, app);
        channel.setMethodCallHandler([this](toolkit::MethodCall call) -> QCoro::Task<EncodableValue> {
            calls.push_back(call.method);
            if (duringCall) duringCall();
            return answer(call.method == "status" || call.method == "requestPermission" ? EncodableValue(status)
                                                                                       : EncodableValue());
        });
    }
    static QCoro::Task<EncodableValue> answer(EncodableValue value) { co_return value; }
    // Plays the host's side: sends a call to the controller and waits for the reply.
    void send(const std::string& method) {
        runTask(channel.invokeMethod(method));
    }
};

// The controller is declared last and so destroyed first, while the bridge, the server and the
// store it was given still exist.
struct Rig {
    QTemporaryDir dir;
    FakeBridge bridge;
    RoutedHttpServer server;
    std::shared_ptr<FileSecureKV> kv = std::make_shared<FileSecureKV>(dir.filePath("secure_kv.json"));
    std::unique_ptr<NotificationController> controller;

    explicit Rig(bool withService = true) {
        server.route("/v1/installations", {200, R"({"id":"inst-1","secret":"s"})"});
        server.route("/v1/installations/sync", {200, "{}"});
        server.route("/v1/installations/inbox",
                     {200, R"({"messages":[{"title":"Hello","body":"First"},{"title":"Two","body":"Second"}]})"});
        controller = std::make_unique<NotificationController>(kv, bridge.app, withService ? server.url() : QString());
    }
    // Requests are numbered in order of arrival. The explicit end pointer bounds the parse to the
    // body's own bytes.
    Json bodyOf(int i) const {
        const QByteArray b = server.requests().at(i).body;
        return Json::parse(b.constData(), b.constData() + b.size());
    }
};

// The first sync finds no stored installation and makes three requests. The id and secret it
// receives are stored, so the second sync leaves out the registration and makes two.
TEST(NotificationControllerTest, RegistersOnceThenSyncsAndFetchesTheInbox) {
    Rig rig;
    rig.bridge.status.insertOrAssign("permission", "provisional");
    runTask(rig.controller->sync());
    ASSERT_EQ(rig.server.paths(), (QList<QByteArray>{"/v1/installations", "/v1/installations/sync",
                                                    "/v1/installations/inbox"}));
    for (const auto& request : rig.server.requests()) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.headers.value("content-type"), "application/json");
    }
    const Json registration = rig.bodyOf(0);
    std::vector<std::string> keys;
    for (const auto& [key, value] : registration.items()) keys.push_back(key);
    // Compares the order of the keys as well as their names, so a reordered body fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "channel", "permission", "apnsToken", "environment", "version"}));
    EXPECT_EQ(registration["permission"], "provisional");
    EXPECT_EQ(registration["environment"], "production");  // the host sent none
    EXPECT_TRUE(registration["apnsToken"].is_null());
    EXPECT_EQ(registration["version"], "1000025");
    // The update repeats the stored credentials and carries the same registration object that the
    // first request sent at top level.
    EXPECT_EQ(rig.bodyOf(1).dump(), R"({"id":"inst-1","secret":"s","registration":)" + registration.dump() + "}");
    EXPECT_EQ(rig.bodyOf(2).dump(), R"({"id":"inst-1","secret":"s"})");
    EXPECT_EQ(runTask(rig.kv->read(NotificationController::installationKey)), R"({"id":"inst-1","secret":"s"})");
    ASSERT_EQ(rig.controller->messages().size(), 2u);
    EXPECT_EQ(rig.controller->messages()[0].value("title").toString(), "Hello");
    EXPECT_FALSE(rig.controller->error());
    EXPECT_EQ(rig.controller->permission(), "provisional");

    rig.server.clear();
    runTask(rig.controller->sync());
    EXPECT_EQ(rig.server.paths(), (QList<QByteArray>{"/v1/installations/sync", "/v1/installations/inbox"}));
}

// Each bad answer breaks another rule: the status code, a missing list, an entry that is not an
// object, an array at top level, and a body of 1,048,586 blanks. A single bad entry voids the
// whole answer, so the two messages from the first sync stay.
TEST(NotificationControllerTest, FailuresKeepTheMessagesAndTheNextSuccessClearsTheError) {
    Rig rig;
    runTask(rig.controller->sync());
    ASSERT_EQ(rig.controller->messages().size(), 2u);
    for (const RoutedHttpServer::Answer& bad :
         {RoutedHttpServer::Answer{404, "{}"}, RoutedHttpServer::Answer{200, R"({"other":[]})"},
          RoutedHttpServer::Answer{200, R"({"messages":[{"title":"a"},3]})"},
          RoutedHttpServer::Answer{200, "[]"}, RoutedHttpServer::Answer{200, QByteArray(1024 * 1024 + 10, ' ')}}) {
        SCOPED_TRACE(bad.body.left(40).toStdString());
        rig.server.route("/v1/installations/inbox", bad);
        runTask(rig.controller->sync());
        EXPECT_EQ(rig.controller->error(), QString(NotificationController::unavailableText));
        EXPECT_EQ(rig.controller->messages().size(), 2u);
    }
    rig.server.route("/v1/installations/inbox", {200, R"({"messages":[]})"});
    runTask(rig.controller->sync());
    EXPECT_FALSE(rig.controller->error());
    // An empty list is a valid answer and replaces the old messages, unlike the failures above.
    EXPECT_TRUE(rig.controller->messages().empty());

    // A service that never answers times out.
    rig.controller->setRequestTimeout(std::chrono::milliseconds(200));
    // Here the update hangs and not the inbox, so the time limit is shown to cover the earlier
    // request too. The short limit keeps the test quick.
    rig.server.route("/v1/installations/sync", {.hang = true});
    runTask(rig.controller->sync());
    EXPECT_TRUE(rig.controller->error());
}

TEST(NotificationControllerTest, ConcurrentSyncsShareOneAndNoServiceMeansStatusOnly) {
    Rig rig;
    int notified = 0;
    QObject::connect(rig.controller.get(), &NotificationController::changed, [&] { ++notified; });
    std::vector<QCoro::Task<void>> syncs;
    // All six are started before the first is awaited; awaiting them one by one would give six
    // separate syncs. Sharing shows in the counts: three requests, one status call and one change
    // signal.
    for (int i = 0; i < 6; ++i) syncs.push_back(rig.controller->sync());
    for (auto& s : syncs) runTask(std::move(s));
    EXPECT_EQ(rig.server.requests().size(), 3);
    EXPECT_EQ(std::count(rig.bridge.calls.begin(), rig.bridge.calls.end(), "status"), 1);
    EXPECT_EQ(notified, 1);

    // With no service the sync ends after the status call, yet the host's values are taken over
    // and no error is set.
    Rig bare(false);
    bare.bridge.status.insertOrAssign("configured", true);
    runTask(bare.controller->sync());
    EXPECT_TRUE(bare.server.requests().isEmpty());
    EXPECT_EQ(bare.bridge.calls, std::vector<std::string>{"status"});
    EXPECT_FALSE(bare.controller->error());
    EXPECT_TRUE(bare.controller->configured());
    EXPECT_EQ(bare.controller->permission(), "authorized");

    // A channel failure is a failed sync.
    Rig broken(false);
    // Without a handler the status call itself fails, which counts as an error even where no
    // service is used.
    broken.bridge.channel.setMethodCallHandler({});
    runTask(broken.controller->sync());
    EXPECT_TRUE(broken.controller->error());
}

// The opener's return value says whether the inbox could be shown. While it is false the click
// stays pending and the host is not told, so the click is not lost.
TEST(NotificationControllerTest, AClickOpensTheInboxWhenTheShellCanAndOnlyThenAcknowledges) {
    Rig rig(false);
    runTask(rig.controller->start());
    bool canShow = false;
    int shown = 0;
    rig.controller->inboxOpener = [&] {
        if (canShow) ++shown;
        return canShow;
    };
    rig.bridge.send("openInbox");
    EXPECT_TRUE(rig.controller->pendingInboxOpen());
    EXPECT_EQ(std::count(rig.bridge.calls.begin(), rig.bridge.calls.end(), "acknowledgeInboxOpen"), 0);
    canShow = true;
    rig.controller->openPendingInbox();
    // The acknowledgement travels over the channel after openPendingInbox has returned, so it is
    // counted only once the events have run.
    settle();
    EXPECT_FALSE(rig.controller->pendingInboxOpen());
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(std::count(rig.bridge.calls.begin(), rig.bridge.calls.end(), "acknowledgeInboxOpen"), 1);

    // A click from before the controller listened shows up in the status.
    rig.bridge.status.insertOrAssign("pendingInboxOpen", true);
    runTask(rig.controller->sync());
    settle();
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(std::count(rig.bridge.calls.begin(), rig.bridge.calls.end(), "acknowledgeInboxOpen"), 2);
    rig.controller->dispose();
}

// What enable does depends on the permission last read, hence the sync before each call. "denied"
// leads to the settings, "notDetermined" to the permission request.
TEST(NotificationControllerTest, EnableAsksOrOpensSettingsAndRegistersMeanwhile) {
    Rig rig(false);
    std::vector<bool> registeringDuringCalls;
    rig.bridge.duringCall = [&] { registeringDuringCalls.push_back(rig.controller->registering()); };
    rig.bridge.status.insertOrAssign("permission", "denied");
    runTask(rig.controller->sync());
    // Drops what the preparing sync recorded, so the lists below hold the calls of enable alone.
    rig.bridge.calls.clear();
    registeringDuringCalls.clear();
    runTask(rig.controller->enable());
    EXPECT_EQ(rig.bridge.calls, (std::vector<std::string>{"openSettings", "status"}));
    EXPECT_EQ(registeringDuringCalls, (std::vector<bool>{true, true}));
    EXPECT_FALSE(rig.controller->registering());

    rig.bridge.status.insertOrAssign("permission", "notDetermined");
    runTask(rig.controller->sync());
    rig.bridge.calls.clear();
    runTask(rig.controller->enable());
    EXPECT_EQ(rig.bridge.calls.front(), "requestPermission");

    // A failing call resets the flag and reaches the caller.
    rig.bridge.channel.setMethodCallHandler({});
    // Unlike sync, which keeps a failure in error(), enable passes it on to the caller.
    EXPECT_FALSE(quorvane::testing::failureMessageOf(rig.controller->enable()).empty());
    EXPECT_FALSE(rig.controller->registering());
}

// --- views ------------------------------------------------------------------------------------

void savePicture(QWidget& widget, const QString& name, bool fit = true) {
    QWidget* top = widget.window();
    top->setAttribute(Qt::WA_DontShowOnScreen);
    top->show();
    if (fit) widget.adjustSize();
    settle();
    widget.grab().save(QDir(quorvane::testing::outputDir()).filePath(name));
}

TEST(NotificationViewsTest, SettingsSectionFollowsTheController) {
    EXPECT_EQ(NotificationSettings(nullptr).size(), QSize(0, 0));

    Rig rig(false);
    int opened = 0;
    ThemeScope theme;
    theme.resize(540, 140);
    // The pointer has an empty deleter because the rig already owns the controller; a normal one
    // would delete it twice. The section belongs to theme, which is declared after the rig and so
    // goes before the controller does.
    NotificationSettings& section = *new NotificationSettings(
        std::shared_ptr<NotificationController>(rig.controller.get(), [](NotificationController*) {}),
        [&] { ++opened; }, &theme);
    section.setGeometry(12, 12, 516, 116);
    // The last case has permission but no configured host, and the text follows the missing
    // configuration.
    for (const auto& [configured, permission, expected] :
         {std::tuple{true, "provisional", "Enable notifications"}, std::tuple{true, "notDetermined", "Enable notifications"},
          std::tuple{true, "denied", "Open notification settings"}, std::tuple{true, "authorized", "Notifications enabled"},
          std::tuple{false, "authorized", "Messages available in app"}}) {
        rig.bridge.status.insertOrAssign("configured", configured);
        rig.bridge.status.insertOrAssign("permission", permission);
        runTask(rig.controller->sync());
        EXPECT_EQ(section.trailingText(), expected);
    }
    EXPECT_EQ(section.messagesButton()->accessibleName(), "Messages");
    section.messagesButton()->click();
    EXPECT_EQ(opened, 1);
    savePicture(section, "notification_settings.png", false);
}

TEST(NotificationViewsTest, InboxShowsMessagesEmptyAndErrorStates) {
    Rig rig;
    auto controller = std::shared_ptr<NotificationController>(rig.controller.get(), [](NotificationController*) {});
    ThemeScope theme;  // dialogs take their look from it
    theme.resize(560, 620);
    auto* empty = new NotificationInbox(nullptr);
    auto* emptyFrame = new DesktopDialogFrame(empty, &theme);
    emptyFrame->setFixedWidth(520);  // as the dialog route lays it out
    EXPECT_EQ(empty->bodyText(), "You’re all caught up. Messages from Quorvane will appear here.");
    // Without a controller there is nothing to check, so the button is disabled.
    EXPECT_FALSE(empty->checkButton()->isEnabled());
    savePicture(*emptyFrame, "notification_inbox_empty.png");

    ThemeScope theme2;
    theme2.resize(560, 620);
    NotificationInbox& inbox = *new NotificationInbox(controller);
    auto* frame = new DesktopDialogFrame(&inbox, &theme2);
    frame->setFixedWidth(520);
    NotificationSettings section(controller, [] {});
    // One sync updates both the inbox and the settings section, which share the controller.
    runTask(rig.controller->sync());
    EXPECT_EQ(inbox.shownMessages(), 2);
    EXPECT_EQ(inbox.bodyText(), "");
    EXPECT_EQ(section.messagesButton()->accessibleName(), "Messages (2)");
    savePicture(*frame, "notification_inbox_messages.png");

    rig.server.route("/v1/installations/inbox", {503, "{}"});
    inbox.checkButton()->click();  // the dialog's own button syncs
    // Waits for the click's sync by joining it, as concurrent syncs share one run.
    runTask(rig.controller->sync());  // joins the sync the button started
    EXPECT_EQ(inbox.bodyText(), NotificationController::unavailableText);
    // The error text takes the place of the list on screen, although the controller itself keeps
    // its messages after a failure.
    EXPECT_EQ(inbox.shownMessages(), 0);
    savePicture(*frame, "notification_inbox_error.png");
    EXPECT_LE(inbox.sizeHint().width(), 520);

    // Markup in a message is shown as the text it is.
    rig.server.route("/v1/installations/inbox", {200, R"({"messages":[{"title":"<b>Bold</b>","body":"<img src=x>"}]})"});
    runTask(rig.controller->sync());
    // A label that starts with markup adds 1 if it is plain text and takes away 100 if not. One of
    // each would give -99, so 2 is reached only by two plain labels and no other kind. The text
    // alone would not tell, since a rich label returns its markup too.
    int plain = 0;
    for (const QLabel* label : inbox.findChildren<QLabel*>()) {
        if (label->text().startsWith('<')) plain += label->textFormat() == Qt::PlainText ? 1 : -100;
    }
    EXPECT_EQ(plain, 2);
}

}  // namespace
}  // namespace vantlo::testing
