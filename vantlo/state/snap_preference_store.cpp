/*
 * Reads one on/off preference through a preferences handle and treats an absent key as on.
 */
#include "vantlo/state/snap_preference_store.h"

namespace vantlo {

SnapPreferenceStore::SnapPreferenceStore(PrefsFactory prefs) : prefs_(std::move(prefs)) {}

QCoro::Task<std::shared_ptr<SnapPreferenceStore>> SnapPreferenceStore::resolveDefault() {
    co_return std::make_shared<SnapPreferenceStore>(applicationPrefsFactory());
}

bool SnapPreferenceStore::load() {
    const QVariant value = prefs_.read().value(QLatin1String(prefsKey));
    // Invalid means not stored, so a stored false stays false.
    return value.isValid() ? value.toBool() : true;
}

}  // namespace vantlo
