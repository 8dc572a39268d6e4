#pragma once

#include <QSettings>

#include <functional>
#include <memory>
#include <stdexcept>

namespace vantlo {

// A write to the key-value preferences that did not reach the disk.
class PreferencesWriteException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Makes the key-value preferences storage; tests give one over a file of their own.
using PrefsFactory = std::function<std::unique_ptr<QSettings>()>;

// The application's own preferences (QSettings with the application's names).
PrefsFactory applicationPrefsFactory();

// The preferences of one store: made on first use, then kept. Not thread-safe: UI thread.
class PreferencesHandle {
public:
    explicit PreferencesHandle(PrefsFactory factory);

    // Synced before it is handed out, so values written through other handles are seen.
    QSettings& read();
    QSettings& write() { return ensure(); }
    // Syncs and checks: a write that failed throws PreferencesWriteException, and the next
    // operation starts from a fresh handle (a handle keeps its first error for ever).
    void commit();

private:
    QSettings& ensure();

    PrefsFactory factory_;
    std::unique_ptr<QSettings> prefs_;
};

}  // namespace vantlo
