/*
 * Turns navigator events into panel holds on the window: a route with a barrier colour takes one
 * hold when it appears and gives it back when it goes. The map from route to hold is the only
 * state, and a failure while applying or releasing a hold ends in the log.
 */
#include "vantlo/ui/panel_modal_route_observer.h"

#include <QString>

#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/state/window_mode_controller.h"

namespace vantlo {

namespace {

// Window shape failures are not the navigator's business: they are logged, never rethrown.
QCoro::Task<void> guard(std::shared_ptr<SharedCompletion> work, QString task) {
    // The arguments came by value because this coroutine outlives its caller, which drops the
    // returned task without awaiting it.
    try {
        co_await work->wait();
    } catch (const std::exception& e) {
        quorvane::AppLogger::platform().warning("Failed to " + task, QString::fromUtf8(e.what()));
    } catch (...) {
        quorvane::AppLogger::platform().warning("Failed to " + task, QStringLiteral("unknown error"));
    }
}

// Keeps the hold alive until its release has run.
QCoro::Task<void> releaseHold(std::shared_ptr<WindowPanelHold> hold) { co_await hold->release(); }

}  // namespace

PanelModalRouteObserver::PanelModalRouteObserver(std::shared_ptr<WindowModeController> controller)
    : controller_(std::move(controller)) {}

void PanelModalRouteObserver::didPush(Route& route, Route*) { take(&route); }
void PanelModalRouteObserver::didPop(Route& route, Route*) { release(&route); }
void PanelModalRouteObserver::didRemove(Route& route, Route*) { release(&route); }

// Either pointer may be null: take ignores null, so it never becomes a key for release to find.
void PanelModalRouteObserver::didReplace(Route* newRoute, Route* oldRoute) {
    release(oldRoute);
    take(newRoute);
}

void PanelModalRouteObserver::take(Route* route) {
    if (route == nullptr || !route->barrierColor() || holds_.contains(route)) {
        return;
    }
    auto hold = controller_->holdPanelForModal();
    holds_[route] = hold;
    guard(hold->applyFuture(), QStringLiteral("expand window for modal"));
}

// The pointer serves only as a key. The entry goes before the release starts, so a pop followed by
// a remove of one route releases once.
void PanelModalRouteObserver::release(Route* route) {
    const auto it = holds_.find(route);
    if (it == holds_.end()) {
        return;
    }
    const auto hold = it->second;
    holds_.erase(it);
    guard(SharedCompletion::track(releaseHold(hold)), QStringLiteral("restore window after modal"));
}

}  // namespace vantlo
