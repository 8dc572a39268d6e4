#include "vantlo/main.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTimer>

#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/services/recording_session_services.h"
#include "vantlo/state/pending_project_saves.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/state/window_mode_controller.h"
#include "vantlo/ui/bar_screen.h"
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
    // Notifications, updates and crash reports, unless the caller brought its own.
    const bool wireLate = !services.startUpdater && !services.startNotifications;
    const bool scanGiven = static_cast<bool>(services.crashScan);
    services.fillDefaults();
    auto late = std::make_shared<LateServices>();
    if (wireLate) {
        *late = makeLateServices(messenger, services.supportFolder(), new QNetworkAccessManager(messenger.context()));
        wireLateServices(services, *late);
    }
    auto result = std::make_shared<StartupResult>(co_await runStartup(services));
    recording->install(*result->container, VantloPlatform::instance());
    injectLateServices(*result->container, *late);
    if (!scanGiven) {
        services.crashScan = nativeCrashScan(result->container, result->supportFolder, services.executableDir);
    }
    result->container->override(windowChromeProvider,
                                std::shared_ptr<WindowChrome>(std::make_shared<MethodChannelWindowChrome>(messenger)));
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
        recording->startWatchers(result->container, VantloPlatform::instance(), result->permissions);
    });
    // The bar reaches the router through here once the watchers have made it.
    BarScreen::setRouterSource([weak = std::weak_ptr<RecordingSessionServices>(recording)] {
        const auto services = weak.lock();
        return services ? services->router() : nullptr;
    });
    QObject::connect(root.get(), &QObject::destroyed, [recording] {});  // lives as long as the root view
    if (wireLate) {
        installRequiredUpdateGate(*root, late->updater);
        QTimer::singleShot(0, root.get(), [late, result] { runLateServicesAfterFirstFrame(*late, result->container); });
    }
    co_return root;
}

}  // namespace vantlo
