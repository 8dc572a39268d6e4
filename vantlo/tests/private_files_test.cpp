// Files that hold the user's id, address, words, crash traces or secrets are readable by
// their owner only, in folders only their owner can open, also where an older version left
// the folders open.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <csignal>
#include <map>

#include <sys/stat.h>

#include "store_test_support.h"
#include "telemetry_test_support.h"
#include "test_support/test_support.h"
#include "vantlo/diagnostics/native_crash_handler.h"
#include "vantlo/diagnostics/native_crash_scanner.h"
#include "vantlo/diagnostics/telemetry_services.h"
#include "vantlo/services/secure_kv.h"
#include "vantlo/services/service_settings.h"
#include "vantlo/startup.h"

namespace vantlo::testing {
namespace {

using quorvane::testing::LoopbackHttpServer;
using quorvane::testing::runTask;

// Uses lstat, so a symbolic link reports its own mode and not that of its target. The mask keeps
// only the nine permission bits, and a path that can't be read gives -1, which no expected mode
// equals.
int modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// chmod sets the mode exactly, whatever the umask of the machine running the test.
void openUp(const QString& path, int mode) { ::chmod(QFile::encodeName(path).constData(), mode); }

// Every folder and file under root (root included, as "."), with its mode.
std::map<QString, int> modesUnder(const QString& root) {
    std::map<QString, int> modes{{QStringLiteral("."), modeOf(root)}};
    // Hidden and System are listed too, so a dot file or a special entry can't escape the check.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are relative to root, so the expected table can be written without the temporary
        // folder's path.
        modes[QDir(root).relativeFilePath(path)] = modeOf(path);
    }
    return modes;
}

std::string listing(const std::map<QString, int>& modes) {
    std::string text;
    for (const auto& [name, mode] : modes) {
        // Octal, padded to four places: a mode of 384 prints as 0600. The name goes in last, so a
        // percent sign in it isn't taken for a place marker.
        text += QStringLiteral("%1 %2\n").arg(mode, 4, 8, QLatin1Char('0')).arg(name).toStdString();
    }
    return text;
}

TEST(PrivateFiles, AfterAStartAnEventAFeedbackAndACrashOnlyTheOwnerCanReadThem) {
    QTemporaryDir dir;
    const QString support = dir.filePath(QStringLiteral("support"));
    // As an older version left it: open to everyone, with a queue readable by all.
    ASSERT_TRUE(QDir().mkpath(support + QStringLiteral("/diagnostics")));
    // The folders and the queue exist with wide modes before the start, so the checks below prove
    // that existing entries are tightened and not just that new ones are created closed.
    openUp(support, 0755);
    openUp(support + QStringLiteral("/diagnostics"), 0755);
    writeText(support + QStringLiteral("/analytics_queue.json"), "[]");
    openUp(support + QStringLiteral("/analytics_queue.json"), 0644);

    LoopbackHttpServer server;
    server.setDefaultReply(LoopbackHttpServer::Reply::unavailable);  // everything stays queued
    StartupServices services;
    services.supportFolder = [support] { return support; };
    services.prefs = iniPrefs(dir.filePath(QStringLiteral("prefs.ini")));
    services.executableDir = dir.filePath(QStringLiteral("bin"));
    services.loadShaders = []() -> QCoro::Task<void> { co_return; };
    services.startCursorImages = [] {};
    services.registerCapturePlugin = [] {};
    services.startUpdater = [] {};
    services.startNotifications = [](std::function<bool()>) {};
    auto made = std::make_shared<TelemetryServices>();
    // The test keeps its own share of made, which is how it reaches the wired services after the
    // start.
    wireTelemetryServices(services, made, loopbackSettings(server));
    // Assigned after the wiring, so this empty function replaces whatever the wiring may have put
    // there.
    services.installErrorHandlers = [](std::shared_ptr<seam::TelemetryService>) {};
    StartupResult started = runTask(runStartup(services));
    ASSERT_TRUE(complete(*made));

    runTask(made->analytics->setEnabled(true));
    made->analytics->capture(QStringLiteral("recording_started"));
    runTask(made->analytics->flush());
    EXPECT_EQ(runTask(made->feedback->submit({FeedbackType::idea, QStringLiteral("more zoom"),
                                              QStringLiteral("me@example.com"), false})),
              DeliveryStatus::queued);
    made->crumbStore->setEnabled(true);
    made->crumbStore->writeIfDirty();
    made->crumbStore->stop();
    // SIGSEGV is only an argument here; no process crashes. A result that isn't empty means that
    // the report was written.
    ASSERT_FALSE(writeChildCrashReport(crashReportFolder(support), QStringLiteral("/usr/bin/ffmpeg"), SIGSEGV,
                                       QStringLiteral("1.0.0+1"), QStringLiteral("Linux"))
                     .isEmpty());
    FileSecureKV kv(QDir(support).filePath(QLatin1String(FileSecureKV::fileName)));
    runTask(kv.write(QStringLiteral("token"), QStringLiteral("secret")));

    // Taken once all the writers above have run, so one snapshot covers every file they made.
    const std::map<QString, int> modes = modesUnder(support);
    // Adds the full listing of modes to any failure message that follows.
    SCOPED_TRACE(listing(modes));
    const std::map<QString, int> expected{
        {".", 0700},
        {"analytics_queue.json", 0600},
        {"diagnostics_queue.json", 0600},
        {"feedback_queue.json", 0600},
        {"secure_kv.json", 0600},
        {"diagnostics", 0700},
        {"diagnostics/session.json", 0600},
        {"diagnostics/crash-reports", 0700},
    };
    // A missing name stops the test before the end iterator is dereferenced.
    for (const auto& [name, mode] : expected) {
        const auto it = modes.find(name);
        ASSERT_NE(it, modes.end()) << name.toStdString();
        EXPECT_EQ(it->second, mode) << name.toStdString();
    }
    int reports = 0;
    for (const auto& [name, mode] : modes) {
        // The report's file name isn't fixed, so it is matched by folder. The trailing slash
        // leaves out the folder itself, which must be 0700 and not 0600.
        if (name.startsWith(QStringLiteral("diagnostics/crash-reports/"))) {
            ++reports;
            EXPECT_EQ(mode, 0600) << name.toStdString();
        }
        EXPECT_FALSE(name.endsWith(QStringLiteral(".tmp"))) << name.toStdString();
    }
    // Without this count the loop would also pass with no report at all.
    EXPECT_EQ(reports, 1);
}

// Each QSettings lives in its own block because its destructor writes pending changes to disk; the
// modes are read only after that.
TEST(PrivateFiles, TheSettingsFileIsClosedOnceItHoldsAnApiKey) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("config/quorvane"));
    const QString file = folder + QStringLiteral("/quorvane.conf");
    {
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(QStringLiteral("telemetry/host"), QStringLiteral("https://example.com"));
    }
    // Sets the wide starting modes again after QSettings has created the file.
    openUp(folder, 0755);
    openUp(file, 0644);
    {
        const QSettings settings(file, QSettings::IniFormat);
        // The result is dropped: the call is made only to see whether reading settings without a
        // key changes the file's mode.
        ServiceSettings::fromSettings(settings);
    }
    EXPECT_EQ(modeOf(file), 0644);  // nothing secret in it yet

    {
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(QStringLiteral("telemetry/apiKey"), testApiKey);
    }
    {
        const QSettings settings(file, QSettings::IniFormat);
        EXPECT_EQ(ServiceSettings::fromSettings(settings).telemetryApiKey, testApiKey);
    }
    // The file was 0644 and its folder 0755 until the key was stored and read back, so both must
    // have been narrowed since.
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(modeOf(folder), 0700);
    {
        QSettings settings(file, QSettings::IniFormat);  // a later rewrite keeps it closed
        settings.setValue(QStringLiteral("services/website"), QStringLiteral("https://example.com"));
    }
    EXPECT_EQ(modeOf(file), 0600);
}

}  // namespace
}  // namespace vantlo::testing
