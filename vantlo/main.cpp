#include "vantlo/main.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QTimer>

#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/diagnostics/telemetry_services.h"
#include "vantlo/services/platform_permissions.h"
#include "vantlo/services/recording_session_services.h"
#include "vantlo/state/permissions_controller.h"
#include "vantlo/state/pending_project_saves.h"
#include "vantlo/state/recording_settings_controller.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/state/window_mode_controller.h"
#include "vantlo/ui/notifications/notification_views.h"
#include "vantlo/ui/recording_bar_screen.h"
#include "vantlo/ui/required_update_install.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/onboarding/movie_clip_player.h"
#include "vantlo/ui/recording/recording_prompts.h"
#include "vantlo/ui/recovery/recovery_modal.h"
#include "vantlo/ui/root_view.h"
#include "vantlo/ui/screens/editor_flows/export_flow.h"
#include "vantlo/ui/screens/open_recording.h"
#include "vantlo/update/late_services.h"
#include "vantlo_macos/vantlo_macos.h"
#include "vantlo_platform_interface/vantlo_platform.h"

namespace vantlo {

QCoro::Task<std::unique_ptr<QWidget>> runApp(toolkit::BinaryMessenger& messenger, StartupServices services) {
    // First, so that a quit at any later moment finds its answer.
    PendingProjectSaves::instance().install(messenger);
    quorvane::AppLogger::initialize();
    if (!services.registerCapturePlugin) {
        services.registerCapturePlugin = [&messenger] { VantloMacos::registerWith(messenger); };
    }
    // Recording: markers and the scan before the first frame, the watchers after it.
    auto recording = std::make_shared<RecordingSessionServices>();
    if (!services.scanRecovery) {
        services.scanRecovery = [recording](const QString& support) { return recording->scan(support); };
    }
    // The recording settings (countdown and devices), which the settings page and the bar share.
    if (!services.loadRecordingSettings) {
        services.loadRecordingSettings = [](toolkit::ProviderContainer& container,
                                            const QString& support) -> QCoro::Task<void> {
            auto store = std::make_shared<RecordingSettingsStore>(QDir(support).filePath("recording_settings.json"));
            app::RecordingSettings loaded = co_await store->load();
            container.override(recordingSettingsStoreProvider, store);
            auto settings = std::make_shared<RecordingSettingsController>(std::move(loaded), store);
            container.override(recordingSettingsControllerProvider, settings);
            // The bar's device choices start from the saved ones and are saved as they change.
            installDeviceChoices(container, settings);
        };
    }
    // Permissions as the capture plug-in answers them (it is registered before they are asked).
    auto permissions = std::make_shared<std::shared_ptr<PlatformPermissions>>();
    if (!services.makePermissions) {
        services.makePermissions = [permissions]() -> std::shared_ptr<seam::Permissions> {
            *permissions = std::make_shared<PlatformPermissions>(VantloPlatform::instance());
            return *permissions;
        };
    }
    // Telemetry: this run's analytics, diagnostics, feedback and breadcrumbs behind start-up's
    // seams, unless the caller brought its own; the container gets them after start-up.
    auto telemetry = std::make_shared<TelemetryServices>();
    if (!services.makeAnalytics && !services.makeDiagnostics && !services.makeFeedback) {
        wireTelemetryServices(services, telemetry);
    }
    // Notifications, updates and crash reports, unless the caller brought its own.
    const bool wireLate = !services.startUpdater && !services.startNotifications;
    const bool scanGiven = static_cast<bool>(services.crashScan);
    services.fillDefaults();
    auto late = std::make_shared<LateServices>();
    if (wireLate) {
        *late = makeLateServices(messenger, services.supportFolder(), new QNetworkAccessManager(messenger.context()));
        wireLateServices(services, *late);
        services.showInbox = [controller = late->notifications]() -> QCoro::Task<void> {
            return showNotificationInbox(rootNavigatorKey.currentState(), controller);
        };
    }
    auto result = std::make_shared<StartupResult>(co_await runStartup(services));
    recording->install(*result->container, VantloPlatform::instance());
    if (*permissions) {
        result->container->override(permissionsControllerProvider, (*permissions)->controller());
    }
    if (complete(*telemetry)) {
        overrideTelemetryProviders(*result->container, *telemetry);
    }
    injectLateServices(*result->container, *late);
    if (!scanGiven) {
        services.crashScan = nativeCrashScan(result->container, result->supportFolder, services.executableDir);
    }
    result->container->override(windowChromeProvider,
                                std::shared_ptr<WindowChrome>(std::make_shared<MethodChannelWindowChrome>(messenger)));
    // The onboarding tour plays its clips in the host's video player.
    result->clipPlayers = MovieClipPlayer::factory(messenger);
    auto root = std::make_unique<RootView>(result, messenger);
    // The editor: its players and project controller; `quorvane <movie.mp4>` opens one.
    installEditorServices(messenger, result->container);
    // The editor's export: analytics, breadcrumbs, the update gate's count, the clipboard.
    ExportFlow::install(result->container, &messenger);
    if (const QString movie = recordingFromArguments(QCoreApplication::arguments()); !movie.isEmpty()) {
        QTimer::singleShot(0, root.get(), [movie] { startUnawaited(openRecording(movie), loggingErrorSink()); });
    }
    // After the first frame: the pending inbox, the crash scan and the breadcrumbs.
    QTimer::singleShot(0, root.get(), [result, services]() mutable { runAfterFirstFrame(*result, services); });
    QTimer::singleShot(0, root.get(), [result, recording] {
        recording->startWatchers(result->container, VantloPlatform::instance(),
                                 rootRecordingInterface(result->permissions));
    });
    // After the first frame: the takes a crash cut off are offered for recovery.
    QTimer::singleShot(0, root.get(), [result, recording] {
        if (recording->candidates().empty()) return;
        std::shared_ptr<RecoveryService> service;
        try {
            service = result->container->read(recoveryServiceProvider);
        } catch (const std::exception&) {
            return;
        }
        startUnawaited(showRecoveryModal(service, recording->candidates()), loggingErrorSink());
    });
    // The bar reaches the router through here once the watchers have made it.
    RecordingBarScreen::setRouterSource([weak = std::weak_ptr<RecordingSessionServices>(recording)] {
        const auto services = weak.lock();
        return services ? services->router() : nullptr;
    });
    QObject::connect(root.get(), &QObject::destroyed, [recording] {});  // lives as long as the root view
    if (wireLate) {
        installRequiredUpdateGate(*root, late->updater);
        startRequiredUpdateRefresh(*root, result->container);
        QTimer::singleShot(0, root.get(), [late, result] { runLateServicesAfterFirstFrame(*late, result->container); });
    }
    co_return root;
}

}  // namespace vantlo
