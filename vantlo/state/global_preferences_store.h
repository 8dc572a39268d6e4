#pragma once

#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

#include "vantlo/state/global_preferences.h"

namespace vantlo {

class OperationChain;

// Keeps global_preferences.json. Loads never fail; writes replace the file atomically, one
// at a time, in the order they were asked for.
class GlobalPreferencesStore {
public:
    static constexpr const char* fileName = "global_preferences.json";

    explicit GlobalPreferencesStore(QString path);
    ~GlobalPreferencesStore();

    // <application support folder>/global_preferences.json
    static QString defaultPath();

    const QString& path() const { return path_; }

    // A missing file gives the defaults. A file that cannot be read is moved aside as
    // "<file>.corrupt-<ms>" and replaced by one with both consents off: a consent the user
    // withdrew must not come back because the file broke. One warning on zone platform.
    QCoro::Task<GlobalPreferences> load();

    // Fails with the write's own error (AtomicWriteException).
    QCoro::Task<void> save(GlobalPreferences preferences);

private:
    QString path_;
    std::shared_ptr<OperationChain> chain_;
};

}  // namespace vantlo
