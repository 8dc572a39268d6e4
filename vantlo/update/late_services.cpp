/*
 * Builds the services that start late, hands them to the start-up hooks and the container, and
 * launches their background work. makeLateServices has to run first, since the other steps share
 * the pointers it returns. The start-up check and the five-minute refresh meet in the container's
 * required-update candidate. Work that nobody waits for runs in coroutines that hold their objects
 * through shared pointers. Crash reporting is separate: one function installs the handlers,
 * another returns the scan of earlier reports.
 */
#include "vantlo/update/late_services.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/diagnostics/diagnostics_service.h"
#include "vantlo/diagnostics/native_crash_handler.h"
#include "vantlo/diagnostics/native_crash_scanner.h"
#include "vantlo/diagnostics/persistent_crumb_store.h"
#include "vantlo/notifications/notification_controller.h"
#include "vantlo/services/secure_kv.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/update/required_update_gate.h"
#include "vantlo/update/updater_service.h"

namespace vantlo {

namespace {

ErrorSink ignoring() {
    return [](std::exception_ptr) {};
}

// The pointers are taken by value so that the coroutine's frame keeps both objects alive across
// the wait, after the caller has returned.
QCoro::Task<void> storeStartupCheck(std::shared_ptr<UpdaterService> updater,
                                    std::shared_ptr<toolkit::ProviderContainer> container) {
    try {
        const std::optional<RequiredUpdate> found = co_await updater->checkAtStartup();
        // An empty result is stored as well, so the candidate then says that nothing is required.
        container->read(requiredUpdateCandidateProvider)->set(found);
    } catch (const std::exception& e) {
        quorvane::AppLogger::platform().warning(QStringLiteral("Start-up update check failed"), QString::fromUtf8(e.what()));
    }
}

// The frame owns a share of the scanner; without it the scanner could be destroyed while scan() is
// suspended.
QCoro::Task<void> scanDetached(std::shared_ptr<NativeCrashScanner> scanner) { co_await scanner->scan(); }

}  // namespace

LateServices makeLateServices(toolkit::BinaryMessenger& messenger, const QString& supportFolder,
                              QNetworkAccessManager* network) {
    LateServices late;
    late.kv = std::make_shared<FileSecureKV>(QDir(supportFolder).filePath(QLatin1String(FileSecureKV::fileName)));
    late.notifications = std::make_shared<NotificationController>(late.kv, messenger,
                                                                  NotificationController::serviceUrlFromSettings());
    const QString site = siteUrlFromSettings();
    // The network manager is held as a plain pointer and must outlive the updater. The site is
    // read once, so a setting changed later reaches neither this fetcher nor the backend's feed
    // address.
    UpdaterService::Fetcher fetcher = [network, site]() {
        return fetchRequiredUpdate(*network, site, applicationVersion(), systemVersion());
    };
    late.updater = std::make_shared<UpdaterService>(
        std::make_shared<PluginUpdaterBackend>(messenger, feedUrlFor(site)), std::move(fetcher));
    return late;
}

void wireLateServices(StartupServices& services, const LateServices& late) {
    services.startUpdater = [updater = late.updater] { startUnawaited(updater->init(), ignoring()); };
    services.startNotifications = [controller = late.notifications](std::function<bool()> openInbox) {
        // The opener is assigned before start(), so it is in place for whatever the controller
        // does while starting.
        controller->inboxOpener = std::move(openInbox);
        startUnawaited(controller->start(), loggingErrorSink());
    };
}

void injectLateServices(toolkit::ProviderContainer& container, const LateServices& late) {
    // A service that was not made leaves its provider as it is, which lets a caller supply only
    // some of them.
    if (late.notifications) container.override(notificationControllerProvider, late.notifications);
    if (late.updater) container.override(updaterServiceProvider, late.updater);
}

void runLateServicesAfterFirstFrame(const LateServices& late, std::shared_ptr<toolkit::ProviderContainer> container) {
    if (late.notifications) late.notifications->openPendingInbox();
    // storeStartupCheck logs standard exceptions itself, so the sink here has nothing to add for
    // them.
    if (late.updater) startUnawaited(storeStartupCheck(late.updater, std::move(container)), ignoring());
    // Plug-ins loaded since start now show in crash reports under their names.
    NativeCrashHandler::refreshModules();
}

void startRequiredUpdateRefresh(QObject& owner, std::shared_ptr<toolkit::ProviderContainer> container) {
    auto* timer = new QTimer(&owner);
    timer->setObjectName(QStringLiteral("requiredUpdateRefresh"));
    timer->setInterval(std::chrono::minutes(5));
    // The captured pointer keeps the container alive until the timer is destroyed with its owner.
    QObject::connect(timer, &QTimer::timeout, timer, [container] {
        const auto candidate = container->read(requiredUpdateCandidateProvider);
        candidate->set(candidate->state());
    });
    timer->start();
}

std::function<void(const QString&, const std::optional<seam::PersistedSession>&)> nativeCrashScan(
    std::shared_ptr<toolkit::ProviderContainer> container, QString supportFolder, QString appFolder) {
    return [container, supportFolder, appFolder](const QString& watermarkPath,
                                                 const std::optional<seam::PersistedSession>&) {
        // Looked up when the scan runs, not when this function object is made, so the diagnostics
        // service may be registered in between.
        if (!container->has(diagnosticsServiceProvider)) return;
        const std::shared_ptr<DiagnosticsService> diagnostics = container->read(diagnosticsServiceProvider);
        // Read now: the crumb store starts rewriting the file right after this returns.
        std::optional<PersistedSession> previous;
        if (container->has(crumbStoreProvider)) previous = container->read(crumbStoreProvider)->readPrevious();
        auto scanner = std::make_shared<NativeCrashScanner>(
            crashReportFolder(supportFolder), std::make_shared<NativeCrashWatermarkStore>(watermarkPath),
            PiiScrubber::forCurrentUser(),
            [diagnostics, previous](const NativeCrashReport& report) {
                // crumbTrailAppliesTo has to answer false for an empty `previous`, because this
                // branch dereferences it.
                if (crumbTrailAppliesTo(previous, report)) {
                    diagnostics->captureNativeCrash(report, previous->activity.value_or(quorvane::Json()),
                                                    previous->breadcrumbs, previous->sessionId);
                } else {
                    // The crash is still reported, only without activity, breadcrumbs or a session
                    // id from a run it may not belong to.
                    diagnostics->captureNativeCrash(report, quorvane::Json(), {}, std::nullopt);
                }
            },
            appFolder);
        startUnawaited(scanDetached(scanner), ignoring());
    };
}

void installNativeCrashReporting(const QString& supportFolder, const QString& version) {
    const QString folder = crashReportFolder(supportFolder);
    // Leftovers are cleared before install() prepares the file for this run, so the clean-up
    // cannot touch the new one.
    removeUnfinishedReports(folder);
    const QString os = operatingSystemName();
    // A failure here is only logged: start-up goes on, and the reports of child programs are set
    // up either way.
    if (!NativeCrashHandler::install({.folder = folder,
                                      .appVersion = version,
                                      .osVersion = os,
                                      .executablePath = QCoreApplication::applicationFilePath()})) {
        quorvane::AppLogger::platform().warning(QStringLiteral("The crash report file could not be prepared"));
    }
    installChildCrashReports(folder, version, os);
}

}  // namespace vantlo
