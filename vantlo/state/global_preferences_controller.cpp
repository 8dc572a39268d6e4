/*
 * Turns each setting change into a new immutable value that is published and then saved. The
 * setters copy the current state with one field changed, and since publishing comes before the
 * write, a second change made during a save builds on the first.
 */
#include "vantlo/state/global_preferences_controller.h"

namespace vantlo {

namespace {

// Gives the setters a finished task to return when there is nothing to write.
QCoro::Task<void> nothingToDo() { co_return; }

}  // namespace

GlobalPreferencesController::GlobalPreferencesController(std::shared_ptr<GlobalPreferencesStore> store,
                                                         GlobalPreferences loaded)
    : StateNotifier(std::move(loaded)), store_(std::move(store)) {}

QCoro::Task<void> GlobalPreferencesController::publishAndSave(GlobalPreferences next) {
    setState(next);
    // The local reference keeps the store alive until the save ends, even if the controller goes
    // first.
    const std::shared_ptr<GlobalPreferencesStore> store = store_;
    co_await store->save(std::move(next));
}

QCoro::Task<void> GlobalPreferencesController::setDefaultSaveLocation(std::optional<std::string> path) {
    GlobalPreferences next = path && !path->empty() ? state().copyWith({.defaultSaveLocation = *path})
                                                    : state().copyWith({.clearSaveLocation = true});
    return publishAndSave(std::move(next));
}

QCoro::Task<void> GlobalPreferencesController::setShareAnalytics(bool value) {
    if (state().shareAnalytics() == value) {
        return nothingToDo();
    }
    return publishAndSave(state().copyWith({.shareAnalytics = value}));
}

QCoro::Task<void> GlobalPreferencesController::setShareDiagnostics(bool value) {
    if (state().shareDiagnostics() == value) {
        return nothingToDo();
    }
    return publishAndSave(state().copyWith({.shareDiagnostics = value}));
}

}  // namespace vantlo
