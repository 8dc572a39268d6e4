#pragma once

#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "toolkit/state_notifier.h"
#include "vantlo/state/global_preferences.h"
#include "vantlo/state/global_preferences_store.h"
#include "vantlo/state/required_provider.h"

namespace vantlo {

// The global preferences of the run. Every change is published first, then written; the
// value in memory stays even when the write fails, and the failure reaches the caller.
class GlobalPreferencesController : public toolkit::StateNotifier<GlobalPreferences> {
public:
    GlobalPreferencesController(std::shared_ptr<GlobalPreferencesStore> store, GlobalPreferences loaded);

    // A non-empty path becomes the folder, an absent or empty one clears it. Writes even
    // when nothing changed.
    QCoro::Task<void> setDefaultSaveLocation(std::optional<std::string> path);
    // Nothing happens when the value is already the current one.
    QCoro::Task<void> setShareAnalytics(bool value);
    QCoro::Task<void> setShareDiagnostics(bool value);

private:
    QCoro::Task<void> publishAndSave(GlobalPreferences next);

    std::shared_ptr<GlobalPreferencesStore> store_;
};

inline const toolkit::Provider<GlobalPreferencesStore> globalPreferencesStoreProvider =
    requiredProvider<GlobalPreferencesStore>("globalPreferencesStoreProvider",
                                             "Override globalPreferencesStoreProvider in main()");
inline const toolkit::Provider<GlobalPreferencesController> globalPreferencesControllerProvider =
    requiredProvider<GlobalPreferencesController>("globalPreferencesControllerProvider",
                                                  "Override globalPreferencesControllerProvider in main()");

}  // namespace vantlo
