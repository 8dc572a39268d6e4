#pragma once

#include <QSettings>

#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/models/recording_history_entry.h"

namespace quorvane {

// The recent recordings, newest first, kept as a JSON array under one preference key.
// Stateless apart from the preferences handle: every operation reads the list afresh.
// Operations are not queued; callers await one before starting the next.
class RecordingHistoryStore {
public:
    static constexpr const char* prefsKey = "recording_history";
    static constexpr std::size_t maxEntries = 100;

    using PrefsFactory = std::function<std::unique_ptr<QSettings>()>;

    // The application's preferences.
    RecordingHistoryStore();
    // Other preferences (tests): made on first use, then kept.
    explicit RecordingHistoryStore(PrefsFactory prefsFactory);

    // A missing or unusable preference reads as an empty list; broken entries are dropped.
    QCoro::Task<std::vector<RecordingHistoryEntry>> load();
    // Puts the entry first (replacing one of the same path), keeps at most 100, saves.
    QCoro::Task<std::vector<RecordingHistoryEntry>> append(RecordingHistoryEntry entry);
    // Writes only when something was removed.
    QCoro::Task<std::vector<RecordingHistoryEntry>> removeByPath(std::string videoPath);

    // The entries of the preference's text (at most 1 MB; a longer or unusable text reads
    // as empty); runs on any thread.
    static std::vector<RecordingHistoryEntry> parseList(const QString& text);

private:
    // The preference read here, decoded on a worker: a hostile value must not hold up the
    // window.
    QCoro::Task<std::vector<RecordingHistoryEntry>> read();
    void save(const std::vector<RecordingHistoryEntry>& entries);
    QSettings& ensure();

    PrefsFactory prefsFactory_;
    std::unique_ptr<QSettings> prefs_;
};

}  // namespace quorvane
