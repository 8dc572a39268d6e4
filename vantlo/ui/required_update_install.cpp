/*
 * Connects the gate to the root view's container and to the updater, and gives the root view a
 * live check for a pending update.
 */
#include "vantlo/ui/required_update_install.h"

#include "vantlo/state/window_mode_controller.h"
#include "vantlo/ui/root_view.h"
#include "vantlo/ui/required_update_gate.h"
#include "vantlo/update/updater_service.h"

namespace vantlo {

RequiredUpdateGate* installRequiredUpdateGate(RootView& root, std::shared_ptr<UpdaterService> updater) {
    // The empty deleter makes this a borrowed pointer: dropping the last copy does not destroy the
    // container.
    auto container = std::shared_ptr<toolkit::ProviderContainer>(&root.container(), [](toolkit::ProviderContainer*) {});
    auto* gate = new RequiredUpdateGate(&root, container, container->read(windowModeControllerProvider),
                                        [updater]() -> QCoro::Task<void> { return updater->checkForUpdates(); });
    root.setRequiredUpdatePending([&root] { return requiredUpdatePending(root.container()); });
    return gate;
}

}  // namespace vantlo
