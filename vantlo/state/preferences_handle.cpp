/*
 * Makes a QSettings storage through a factory on first use and keeps it, syncing before a read and
 * checking the status after a commit.
 */
#include "vantlo/state/preferences_handle.h"

namespace vantlo {

PrefsFactory applicationPrefsFactory() {
    return [] { return std::make_unique<QSettings>(); };
}

PreferencesHandle::PreferencesHandle(PrefsFactory factory) : factory_(std::move(factory)) {}

QSettings& PreferencesHandle::ensure() {
    if (!prefs_) {
        // An empty factory and one that returns null end alike in the throw; prefs_ then stays
        // null, so the next call tries the factory again.
        prefs_ = factory_ ? factory_() : nullptr;
        if (!prefs_) {
            throw std::runtime_error("no preferences storage available");
        }
    }
    return *prefs_;
}

QSettings& PreferencesHandle::read() {
    QSettings& prefs = ensure();
    prefs.sync();
    return prefs;
}

void PreferencesHandle::commit() {
    QSettings& prefs = ensure();
    prefs.sync();
    const QSettings::Status status = prefs.status();
    if (status != QSettings::NoError) {
        prefs_.reset();
        throw PreferencesWriteException(status == QSettings::AccessError
                                            ? "The preferences could not be written (access denied)"
                                            : "The preferences could not be written (format error)");
    }
}

}  // namespace vantlo
