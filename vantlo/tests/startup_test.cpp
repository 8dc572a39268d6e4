/*
 * Runs start-up with recording fakes in place of its services and checks the order in which they
 * are created and called. runStartup comes first and its result is handed to runAfterFirstFrame,
 * with the log cleared in between so that each phase is checked by itself. Further tests cover
 * version strings, the search for helper programs and the opener that keeps to one inbox at a
 * time.
 */
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "store_test_support.h"
#include "test_support/test_support.h"
#include "vantlo/startup.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/state/global_preferences_controller.h"
#include "vantlo/state/look_template_controller.h"
#include "vantlo/state/tips_controller.h"
#include "vantlo/ui/root_navigator.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::testing::runTask;

namespace {

// Adds "name:event" to a log it does not own, so the log must outlive it. Event properties are
// dropped.
struct RecordingTelemetry : seam::TelemetryService {
    std::vector<QString>* log;
    QString name;
    RecordingTelemetry(std::vector<QString>* l, QString n) : log(l), name(std::move(n)) {}
    void capture(const QString& event, const QVariantMap&) override { log->push_back(name + ":" + event); }
};

// Writes to the log even when disabled, which lets a test see that the calls are still made on a
// disabled store.
struct RecordingCrumbs : seam::CrumbStore {
    bool on;
    std::vector<QString>* log;
    RecordingCrumbs(bool enabled, std::vector<QString>* l) : on(enabled), log(l) {}
    bool enabled() const override { return on; }
    void start() override { log->push_back(on ? "crumbs:start" : "crumbs:start(disabled)"); }
    void writeIfDirty() override { log->push_back(on ? "crumbs:write" : "crumbs:write(disabled)"); }
};

// Start-up over a private folder, every later service a recording fake.
struct Startup {
    QTemporaryDir dir;
    std::vector<QString> log;
    // The functions stored here capture this, so a Startup must stay at its address for as long as
    // they may be called.
    StartupServices services;

    Startup() {
        services.supportFolder = [this] { return dir.path(); };
        services.prefs = iniPrefs(dir.filePath("prefs.ini"));
        // Nothing creates this folder, so the search for bundled helpers stays inside the
        // temporary directory and finds none.
        services.executableDir = dir.filePath("bin");
        services.loadShaders = [this]() -> QCoro::Task<void> {
            log.push_back("shaders");
            co_return;
        };
        services.startCursorImages = [this] { log.push_back("cursorImages"); };
        services.registerCapturePlugin = [this] { log.push_back("capturePlugin"); };
        services.startUpdater = [this] { log.push_back("updater"); };
        services.startNotifications = [this](std::function<bool()>) { log.push_back("notifications"); };
        // Builds one factory per service name. Just the file name of the queue is logged, since
        // its folder differs on each run, giving for example
        // "analytics:analytics_queue.json:linux".
        const auto telemetry = [this](const char* name) {
            return [this, name](const QString&, bool, const QString& queue, const QVariantMap& props) {
                log.push_back(QString(name) + ":" + QFileInfo(queue).fileName() + ":" + props.value("platform").toString());
                return std::make_shared<RecordingTelemetry>(&log, name);
            };
        };
        services.makeAnalytics = telemetry("analytics");
        services.makeDiagnostics = telemetry("diagnostics");
        services.makeFeedback = telemetry("feedback");
        services.makeCrumbStore = [this](bool enabled, const QString&, const QString& session) {
            // The session id is random, so its length is logged instead; an enabled store with a
            // 32-character id gives "crumbs:1:32".
            log.push_back(QString("crumbs:%1:%2").arg(enabled).arg(session.size()));
            return std::make_shared<RecordingCrumbs>(enabled, &log);
        };
        services.crashScan = [this](const QString& watermark, const std::optional<seam::PersistedSession>& previous) {
            log.push_back("crashScan:" + QFileInfo(watermark).fileName() + (previous ? ":previous" : ":none"));
        };
    }
    StartupResult run() { return runTask(runStartup(services)); }
};

TEST(Startup, StepsRunInTheirOrderAndEveryStoreIsInjectedOnce) {
    Startup s;
    StartupResult r = s.run();
    QStringList steps;
    // The measured times vary from run to run, so the names alone are compared.
    for (const auto& [name, time] : r.steps) steps << name;
    EXPECT_EQ(steps, (QStringList{"bundledBinaries", "capturePlugin", "shaders", "cursorImages", "motionTuning",
                                  "permissions", "recovery", "onboardingAndTips", "recordingSettings", "lookTemplates",
                                  "preferences", "updater", "notifications", "analytics", "version", "sessionId",
                                  "diagnostics", "feedback", "errorHandlers", "crumbs"}));
    // The log shows what the step names cannot: app_opened is captured as soon as analytics
    // exists, before the diagnostics service is made.
    EXPECT_EQ(s.log, (std::vector<QString>{"capturePlugin", "shaders", "cursorImages", "updater", "notifications",
                                           "analytics:analytics_queue.json:linux", "analytics:app_opened",
                                           "diagnostics:diagnostics_queue.json:linux",
                                           "feedback:feedback_queue.json:linux", "crumbs:1:32"}));
    EXPECT_FALSE(r.onboarding.complete);
    EXPECT_EQ(r.onboarding.step, OnboardingStep::welcome);
    EXPECT_TRUE(r.recoveryCandidates.empty());
    EXPECT_EQ(r.sessionId.size(), 32);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(r.sessionId).hasMatch());
    auto& c = *r.container;
    EXPECT_NO_THROW(c.read(onboardingStoreProvider));
    EXPECT_NO_THROW(c.read(tipsControllerProvider));
    EXPECT_NO_THROW(c.read(lookTemplateControllerProvider));
    EXPECT_TRUE(c.read(globalPreferencesControllerProvider)->state().shareDiagnostics());
    // Reading twice must give the same object, or two controllers could hold different
    // preferences.
    EXPECT_EQ(c.read(globalPreferencesControllerProvider), c.read(globalPreferencesControllerProvider));

    // After the first frame: the scan (diagnostics shared), then the crumbs start and write.
    s.log.clear();
    runAfterFirstFrame(r, s.services);
    // The crash scan comes before the crumbs start, and with a new folder it is given no previous
    // session.
    EXPECT_EQ(s.log, (std::vector<QString>{"crashScan:native_crash_watermark.json:none", "crumbs:start", "crumbs:write"}));
}

TEST(Startup, DiagnosticsOffMeansNoScanAndDisabledCrumbs) {
    Startup s;
    // Must be written before run(), which loads the preferences from this folder and decides from
    // them whether crumbs are enabled.
    writeText(s.dir.filePath("global_preferences.json"), R"({"shareDiagnostics": false})");
    StartupResult r = s.run();
    EXPECT_FALSE(r.shareDiagnostics);
    s.log.clear();
    runAfterFirstFrame(r, s.services);
    // The scan is left out altogether, while the crumb store is still started and written to, in
    // its disabled form.
    EXPECT_EQ(s.log, (std::vector<QString>{"crumbs:start(disabled)", "crumbs:write(disabled)"}));
}

TEST(Startup, ThrowingCrumbStoreFallsBackToADisabledOneWithoutPreviousSession) {
    Startup s;
    int made = 0;
    s.services.makeCrumbStore = [&](bool enabled, const QString&, const QString&) -> std::shared_ptr<seam::CrumbStore> {
        // Only the first call throws. The second builds a store with whatever flag start-up
        // passes, so the check below shows that it asked for a disabled one.
        if (made++ == 0) throw std::runtime_error("unreadable session file");
        return std::make_shared<RecordingCrumbs>(enabled, &s.log);
    };
    // This would supply a session for any store, so the empty result proves that none is taken
    // over after the fallback.
    s.services.readPreviousSession = [](seam::CrumbStore&) { return std::optional(seam::PersistedSession{"abc"}); };
    StartupResult r = s.run();
    ASSERT_TRUE(r.crumbs);
    EXPECT_FALSE(r.crumbs->enabled());
    EXPECT_FALSE(r.previousSession.has_value());
}

// Both parts must be valid, or the whole text falls back to "0.0.0+0": a good "0.1.0" is dropped
// if the build number is empty, and "1.2" with "1x" fails as well. A build number of "0" is valid.
TEST(Startup, VersionStrings) {
    const struct {
        QString version, number, expected;
    } cases[] = {{"0.1.0", "42", "0.1.0+42"}, {"0.1.0", "0", "0.1.0+0"}, {"", "42", "0.0.0+0"},
                 {"0.1.0", "", "0.0.0+0"},    {"abc", "1", "0.0.0+0"},  {"1.2", "1x", "0.0.0+0"}};
    for (const auto& c : cases) {
        EXPECT_EQ(versionString(c.version, c.number), c.expected) << c.version.toStdString() << "+" << c.number.toStdString();
    }
    // The build number is free to change, so any digits are accepted after the plus.
    EXPECT_TRUE(QRegularExpression("^0\\.1\\.0\\+\\d+$").match(applicationVersion()).hasMatch()) << applicationVersion().toStdString();
}

TEST(Startup, HelperProgramsBesideTheExecutable) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("helpers");
    const auto touch = [&](const char* name) { writeText(dir.filePath(QString("helpers/") + name), "#!"); };
    EXPECT_FALSE(findBundledBinaries(dir.path()).ffmpeg);
    touch("ffmpeg");
    touch("whisper-cli");
    // The folder is searched again on each call, so files added since the last call count. Whisper
    // is found by itself, but ffmpeg needs ffprobe next to it.
    BundledBinaries found = findBundledBinaries(dir.path());
    EXPECT_FALSE(found.ffmpeg) << "ffmpeg without ffprobe stays on its search";
    EXPECT_EQ(found.whisper, dir.filePath("helpers/whisper-cli"));
    touch("ffprobe");
    EXPECT_EQ(findBundledBinaries(dir.path()).ffmpeg, dir.filePath("helpers/ffmpeg"));
}

// With the executable in bin, two folders are searched: libexec/quorvane beside bin, then helpers
// inside it. Whisper is put in both here, so the result shows which one wins.
TEST(Startup, AnInstalledProgramFindsItsHelpersInLibexecFirst) {
    QTemporaryDir prefix;
    QDir(prefix.path()).mkpath("bin/helpers");
    QDir(prefix.path()).mkpath("libexec/quorvane");
    const QString bin = prefix.filePath("bin");
    writeText(prefix.filePath("libexec/quorvane/whisper-cli"), "#!");
    writeText(bin + "/helpers/whisper-cli", "#!");
    EXPECT_EQ(findBundledBinaries(bin).whisper, prefix.filePath("libexec/quorvane/whisper-cli"));
    // ffmpeg and ffprobe count only as a pair from one folder.
    writeText(prefix.filePath("libexec/quorvane/ffmpeg"), "#!");
    writeText(bin + "/helpers/ffprobe", "#!");
    // Each program exists, but in different folders, so the pair is not accepted.
    EXPECT_FALSE(findBundledBinaries(bin).ffmpeg);
    writeText(prefix.filePath("libexec/quorvane/ffprobe"), "#!");
    EXPECT_EQ(findBundledBinaries(bin).ffmpeg, prefix.filePath("libexec/quorvane/ffmpeg"));
}

TEST(Startup, InboxOpenerWaitsForTheNavigatorAndShowsOneInbox) {
    // The key is global and may still hold a navigator from elsewhere, so it is emptied to test
    // the case without one.
    rootNavigatorKey.attach(nullptr);
    int shown = 0;
    InboxOpener open([&]() -> QCoro::Task<void> {
        ++shown;
        co_return;
    });
    // The false result tells the caller that nothing was opened, and the inbox function is not
    // run.
    EXPECT_FALSE(open()) << "no navigator yet";
    EXPECT_EQ(shown, 0);

    RootNavigator navigator(new QWidget);  // the navigator owns its home
    rootNavigatorKey.attach(&navigator);
    // An inbox that stays open until it is closed.
    auto closed = SharedCompletion::pending();
    InboxOpener held([&]() -> QCoro::Task<void> {
        ++shown;
        // The coroutine is suspended here until complete() is called, which keeps the inbox open
        // across the checks.
        co_await closed->wait();
    });
    EXPECT_TRUE(held());
    // The second call also returns true, since an inbox is showing, but does not start another.
    EXPECT_TRUE(held());
    EXPECT_EQ(shown, 1) << "one inbox for two calls";
    EXPECT_TRUE(held.open());
    closed->complete();
    // Lets the waiting coroutine resume and finish before open() is asked again.
    QCoreApplication::processEvents();
    EXPECT_FALSE(held.open());
    // The navigator is a local object, so the global key must let go of it before the test
    // returns.
    rootNavigatorKey.attach(nullptr);
}

}  // namespace
