#pragma once

#include <map>
#include <memory>

#include "vantlo/ui/root_navigator.h"

namespace vantlo {

class WindowModeController;
class WindowPanelHold;

// Holds the window in panel shape while a dialog route (one with a barrier) is open.
class PanelModalRouteObserver final : public NavigatorObserver {
public:
    explicit PanelModalRouteObserver(std::shared_ptr<WindowModeController> controller);

    void didPush(Route& route, Route* previous) override;
    void didPop(Route& route, Route* previous) override;
    void didRemove(Route& route, Route* previous) override;
    void didReplace(Route* newRoute, Route* oldRoute) override;

    std::size_t heldRoutes() const { return holds_.size(); }

private:
    void take(Route* route);
    void release(Route* route);

    std::shared_ptr<WindowModeController> controller_;
    std::map<const Route*, std::shared_ptr<WindowPanelHold>> holds_;
};

}  // namespace vantlo
