#include "quorvane_engine/state/recording_history_store.h"

#include <algorithm>
#include <stdexcept>

namespace quorvane {

RecordingHistoryStore::RecordingHistoryStore()
    : RecordingHistoryStore([] { return std::make_unique<QSettings>(); }) {}

RecordingHistoryStore::RecordingHistoryStore(PrefsFactory prefsFactory) : prefsFactory_(std::move(prefsFactory)) {}

QSettings& RecordingHistoryStore::ensure() {
    if (!prefs_) {
        prefs_ = prefsFactory_();
        if (!prefs_) {
            throw std::runtime_error("RecordingHistoryStore: no preferences available");
        }
    }
    return *prefs_;
}

std::vector<RecordingHistoryEntry> RecordingHistoryStore::read() {
    QSettings& prefs = ensure();
    prefs.sync();  // pick up writes made through other handles of the same file
    const QString text = prefs.value(QLatin1String(prefsKey)).toString();
    std::vector<RecordingHistoryEntry> entries;
    if (text.isEmpty()) {
        return entries;
    }
    const Json list = Json::parse(text.toStdString(), nullptr, false);
    if (!list.is_array()) {
        return entries;  // also a parse failure (discarded value)
    }
    for (const Json& element : list) {
        if (!element.is_object()) {
            continue;
        }
        try {
            entries.push_back(RecordingHistoryEntry::fromJson(element));
        } catch (const std::exception&) {
            // A broken entry is dropped; the others survive.
        }
    }
    return entries;
}

void RecordingHistoryStore::save(const std::vector<RecordingHistoryEntry>& entries) {
    Json list = Json::array();
    for (const auto& e : entries) {
        list.push_back(e.toJson());
    }
    QSettings& prefs = ensure();
    prefs.setValue(QLatin1String(prefsKey),
                   QString::fromStdString(list.dump(-1, ' ', false, Json::error_handler_t::replace)));
    prefs.sync();
    if (prefs.status() != QSettings::NoError) {
        throw std::runtime_error("RecordingHistoryStore: could not write the preferences");
    }
}

QCoro::Task<std::vector<RecordingHistoryEntry>> RecordingHistoryStore::load() { co_return read(); }

QCoro::Task<std::vector<RecordingHistoryEntry>> RecordingHistoryStore::append(RecordingHistoryEntry entry) {
    std::vector<RecordingHistoryEntry> entries = read();
    std::erase_if(entries, [&](const RecordingHistoryEntry& e) { return e.videoPath() == entry.videoPath(); });
    entries.insert(entries.begin(), std::move(entry));
    if (entries.size() > maxEntries) {
        entries.erase(entries.begin() + maxEntries, entries.end());
    }
    save(entries);
    co_return entries;
}

QCoro::Task<std::vector<RecordingHistoryEntry>> RecordingHistoryStore::removeByPath(std::string videoPath) {
    std::vector<RecordingHistoryEntry> entries = read();
    const auto removed =
        std::erase_if(entries, [&](const RecordingHistoryEntry& e) { return e.videoPath() == videoPath; });
    if (removed > 0) {
        save(entries);
    }
    co_return entries;
}

}  // namespace quorvane
