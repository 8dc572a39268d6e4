/*
 * Runs the application's start-up inside the test process, over a temporary folder, a fake clock
 * and a loopback HTTP server that takes the telemetry. Each test makes its own Program, whose
 * constructor writes settings and preferences before runApp() and then exposes the root view's
 * container. Tests read services from that container and judge what was sent by the raw bytes the
 * Receiver gathered. Server and application share one thread, so requests are received only while
 * the event loop turns, which is what turnUntil() is for.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "host/main_window.h"
#include "toolkit/binary_messenger.h"
#include "test_support/test_support.h"
#include "vantlo/analytics/analytics_service.h"
#include "vantlo/diagnostics/diagnostics_service.h"
#include "vantlo/diagnostics/persistent_crumb_store.h"
#include "vantlo/feedback/feedback_service.h"
#include "vantlo/main.h"
#include "vantlo/state/global_preferences_controller.h"
#include "vantlo/state/onboarding_store.h"
#include "vantlo/state/permissions_controller.h"
#include "vantlo/tests/fake_ui_clock.h"
#include "vantlo/ui/root_view.h"
#include "vantlo/update/required_update_gate.h"

namespace host {
namespace {

using quorvane::testing::runTask;

// A loopback endpoint that keeps every byte it is sent and answers each request with an
// empty JSON object.
class Receiver : public QObject {
public:
    Receiver() {
        // No port is given, so the system picks a free one; url() reads it back.
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // One buffer per connection, owned by the handler below, so parts of parallel
                // requests do not mix. `received` gathers the bytes of them all.
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    const QByteArray got = socket->readAll();
                    received += got;
                    *buffer += got;
                    // Answered once the whole request (headers and Content-Length body) is in.
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0) return;
                    // Without the header the length stays 0 and the request is whole at the end of
                    // its headers. The name with its colon has 15 characters; trimmed() removes
                    // the space and the carriage return left by the split.
                    qsizetype length = 0;
                    for (const QByteArray& line : buffer->left(end).split('\n')) {
                        if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
                    }
                    // With the blank line at offset 100 and a length of 20, the request is whole
                    // at 124 bytes: the 4 are the blank line's own. Until then the next readyRead
                    // carries on.
                    if (buffer->size() < end + 4 + length) return;
                    buffer->clear();
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                                  "Connection: close\r\n\r\n{}");
                    // Closes only after the answer has been written out.
                    socket->disconnectFromHost();
                });
                // The socket would otherwise stay until the server is destroyed.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    QByteArray received;

private:
    QTcpServer server_;
};

// Bounded by 500 passes, not by time: processEvents() does not wait for events. The result is
// asked afresh at the end, so a condition met in the last pass counts.
bool turnUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        QCoreApplication::processEvents();
    }
    return done();
}

// The program's start-up over a private folder whose preferences refuse both consents,
// its telemetry pointed at a loopback server of the test.
struct Program {
    // Server, folder and clock are used by the running application, so they have to outlive the
    // window.
    Receiver server;
    QTemporaryDir folder;
    toolkit::BinaryMessenger hostEnd;
    toolkit::BinaryMessenger appEnd;
    std::shared_ptr<vantlo::testing::FakeUiClock> clock = std::make_shared<vantlo::testing::FakeUiClock>();
    std::unique_ptr<MainWindow> window;
    // Not owned: it points into the window's content, and is null when that is no RootView. Tests
    // assert it before they call container().
    vantlo::RootView* root = nullptr;

    // Everything start-up reads has to be in place before runApp(), so the order here matters:
    // telemetry settings, consents, onboarding, then the services and the window.
    Program() {
        QSettings settings;
        settings.setValue("telemetry/host", server.url());
        settings.setValue("telemetry/apiKey", QStringLiteral("phc_") + QString(44, QLatin1Char('k')));
        settings.sync();
        QFile prefs(folder.filePath("global_preferences.json"));
        prefs.open(QIODevice::WriteOnly);
        prefs.write(R"({"shareAnalytics": false, "shareDiagnostics": false})");
        // `prefs` lives until the constructor ends, so without closing it the text could still be
        // in its buffer when start-up reads the file.
        prefs.close();
        const QString ini = folder.filePath("prefs.ini");
        // A temporary object, which writes its file when the statement ends; services.prefs later
        // opens the same path.
        QSettings(ini, QSettings::IniFormat).setValue(vantlo::OnboardingStore::completeKey, true);
        vantlo::StartupServices services;
        services.supportFolder = [this] { return folder.path(); };
        services.prefs = [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); };
        // Shader loading finishes at once and the cursor images are not started, as these tests
        // look at neither.
        services.loadShaders = []() -> QCoro::Task<void> { co_return; };
        services.startCursorImages = [] {};
        toolkit::BinaryMessenger::link(hostEnd, appEnd);
        window = std::make_unique<MainWindow>(hostEnd, [this] { return clock->makeTimer(); }, [](bool) {});
        // runTask() gives back the finished content, and release() hands it on to the window.
        window->setContent(runTask(vantlo::runApp(appEnd, std::move(services))).release());
        window->wake();
        root = qobject_cast<vantlo::RootView*>(window->content());
    }
    ~Program() {
        // The window goes first, while the members its application uses still exist. Only then are
        // the telemetry settings removed: they lie in the default QSettings, outside the temporary
        // folder, and would reach later tests.
        window.reset();
        QSettings settings;
        settings.remove("telemetry");
    }
    toolkit::ProviderContainer& container() const { return root->container(); }
    QByteArray sent() const { return server.received; }
};

TEST(ProgramServices, StartUpHandsTheRealTelemetryToTheContainerAndTheConsentsSwitchIt) {
    Program p;
    ASSERT_NE(p.root, nullptr);
    auto& c = p.container();
    // Read before the consents change, so the same objects are examined on both sides of the
    // switch.
    const auto analytics = c.read(vantlo::analyticsServiceProvider);
    const auto diagnostics = c.read(vantlo::diagnosticsServiceProvider);
    const auto crumbs = c.read(vantlo::crumbStoreProvider);
    ASSERT_TRUE(analytics && diagnostics && crumbs && c.read(vantlo::feedbackServiceProvider));
    EXPECT_FALSE(analytics->enabled());
    EXPECT_FALSE(diagnostics->enabled());
    EXPECT_FALSE(crumbs->enabled());

    // Without consent nothing leaves, "app_opened" included.
    analytics->capture("probe_without_consent");
    diagnostics->captureException(vantlo::AppError{"E", "refused"}, std::nullopt);
    // Without the flush an empty result would prove little, since events could still be waiting in
    // a queue.
    runTask(analytics->flush());
    runTask(diagnostics->flush());
    EXPECT_TRUE(p.sent().isEmpty());

    // The consents reach the very services start-up made.
    const auto preferences = c.read(vantlo::globalPreferencesControllerProvider);
    runTask(preferences->setShareAnalytics(true));
    runTask(preferences->setShareDiagnostics(true));
    // The change may need further turns of the loop to reach the services, so it is waited for
    // rather than expected at once.
    ASSERT_TRUE(turnUntil([&] { return analytics->enabled() && diagnostics->enabled(); }));
    EXPECT_TRUE(crumbs->enabled());
    analytics->capture("probe_with_consent");
    runTask(analytics->flush());
    ASSERT_TRUE(turnUntil([&] { return p.sent().contains("probe_with_consent"); }));
    // Events from before the consent must be dropped, not kept and sent once it is given. The
    // check comes after the later event has arrived, when a kept one would have had its chance.
    EXPECT_FALSE(p.sent().contains("probe_without_consent"));
    EXPECT_FALSE(p.sent().contains("app_opened")) << "captured before consent";
}

TEST(ProgramServices, PermissionsComeFromTheCapturePluginAndTheRequiredUpdateIsRefreshed) {
    Program p;
    ASSERT_NE(p.root, nullptr);
    auto& c = p.container();
    // The router reads the same controller the start-up step refreshed.
    const auto permissions = c.read(vantlo::permissionsControllerProvider);
    ASSERT_TRUE(permissions);
    EXPECT_EQ(permissions->state().camera(), vantlo::PermissionStatus::unsupported);

    // Nothing is fetched without an update site; the five-minute refresh republishes.
    EXPECT_TRUE(p.sent().isEmpty());
    // Found by object name among the root view's children.
    auto* refresh = p.root->findChild<QTimer*>("requiredUpdateRefresh");
    ASSERT_NE(refresh, nullptr);
    // In milliseconds: 5 × 60 × 1000.
    EXPECT_EQ(refresh->interval(), 300'000);
    int published = 0;
    const auto required = c.read(vantlo::requiredUpdateProvider);
    const auto id = required->addListener([&](const auto&) { ++published; });
    // Fires the timer's signal by hand instead of waiting five minutes. The direct connection runs
    // the call before the next line, so the count is final by then.
    QMetaObject::invokeMethod(refresh, "timeout", Qt::DirectConnection);
    required->removeListener(id);
    // Exactly one also rules out a call made by addListener() itself.
    EXPECT_EQ(published, 1);
}

}  // namespace
}  // namespace host
