#include "vantlo/main.h"

#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/state/pending_project_saves.h"
#include "vantlo/state/window_mode_controller.h"
#include "vantlo/ui/root_view.h"
#include "vantlo_macos/vantlo_macos.h"

namespace vantlo {

std::unique_ptr<QWidget> runApp(toolkit::BinaryMessenger& messenger) {
    // First, so that a quit at any later moment finds its answer.
    PendingProjectSaves::instance().install(messenger);
    quorvane::AppLogger::initialize();
    VantloMacos::registerWith(messenger);
    auto container = std::make_shared<toolkit::ProviderContainer>();
    container->override(windowChromeProvider,
                        std::shared_ptr<WindowChrome>(std::make_shared<MethodChannelWindowChrome>(messenger)));
    return std::make_unique<RootView>(std::move(container), messenger);
}

}  // namespace vantlo
