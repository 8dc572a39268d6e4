#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

#include "toolkit/state_notifier.h"
#include "vantlo/state/preferences_handle.h"
#include "vantlo/state/required_provider.h"

namespace vantlo {

// The timeline snapping switch, "quorvane.snap_enabled". Nothing in the program writes it:
// the value read at start-up holds for the run.
class SnapPreferenceStore {
public:
    static constexpr const char* prefsKey = "quorvane.snap_enabled";

    explicit SnapPreferenceStore(PrefsFactory prefs);

    static QCoro::Task<std::shared_ptr<SnapPreferenceStore>> resolveDefault();

    // True when the key is absent.
    bool load();

private:
    PreferencesHandle prefs_;
};

class SnapPreferenceController : public toolkit::StateNotifier<bool> {
public:
    explicit SnapPreferenceController(bool loaded) : StateNotifier(loaded) {}
};

inline const toolkit::Provider<SnapPreferenceController> snapPreferenceProvider =
    requiredProvider<SnapPreferenceController>("snapPreferenceProvider",
                                               "Override snapPreferenceProvider in main with a loaded store");

}  // namespace vantlo
