#pragma once

#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "vantlo/state/preferences_handle.h"

namespace vantlo {

// The names of the tips already dismissed, "quorvane.tips_seen". No state of its own.
class TipsStore {
public:
    static constexpr const char* prefsKey = "quorvane.tips_seen";

    explicit TipsStore(PrefsFactory prefs);

    // A set in stored order; names of tips this version does not know are kept.
    QCoro::Task<std::vector<std::string>> load();
    // Reads the list again, adds the name when missing and writes the whole list back.
    // Fails with PreferencesWriteException.
    QCoro::Task<void> markSeen(std::string name);

private:
    std::vector<std::string> readSet();

    PreferencesHandle prefs_;
};

}  // namespace vantlo
