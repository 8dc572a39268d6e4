#include "vantlo/main.h"

#include <QNetworkAccessManager>
#include <QTimer>

#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/state/pending_project_saves.h"
#include "vantlo/state/window_mode_controller.h"
#include "vantlo/ui/root_view.h"
#include "vantlo/update/late_services.h"
#include "vantlo_macos/vantlo_macos.h"

namespace vantlo {

QCoro::Task<std::unique_ptr<QWidget>> runApp(toolkit::BinaryMessenger& messenger, StartupServices services) {
    // First, so that a quit at any later moment finds its answer.
    PendingProjectSaves::instance().install(messenger);
    quorvane::AppLogger::initialize();
    if (!services.registerCapturePlugin) {
        services.registerCapturePlugin = [&messenger] { VantloMacos::registerWith(messenger); };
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
    injectLateServices(*result->container, *late);
    if (!scanGiven) {
        services.crashScan = nativeCrashScan(result->container, result->supportFolder, services.executableDir);
    }
    result->container->override(windowChromeProvider,
                                std::shared_ptr<WindowChrome>(std::make_shared<MethodChannelWindowChrome>(messenger)));
    auto root = std::make_unique<RootView>(result, messenger);
    // After the first frame: the pending inbox, the crash scan and the breadcrumbs.
    QTimer::singleShot(0, root.get(), [result, services]() mutable { runAfterFirstFrame(*result, services); });
    if (wireLate) {
        installRequiredUpdateGate(*root, late->updater);
        QTimer::singleShot(0, root.get(), [late, result] { runLateServicesAfterFirstFrame(*late, result->container); });
    }
    co_return root;
}

}  // namespace vantlo
