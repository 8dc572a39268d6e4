/*
 * Keeps the recent recordings as JSON text in the preferences. Each operation reads the text on
 * the calling side, has it parsed on a worker, edits the resulting list and, if needed, writes the
 * whole list back. Reading forgives unusable text by returning fewer or no entries, whereas a
 * failed write throws to whoever awaits the operation.
 */
#include "quorvane_engine/state/recording_history_store.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/models/json_write.h"
#include "quorvane_engine/models/sidecar_file.h"

namespace quorvane {

RecordingHistoryStore::RecordingHistoryStore()
    : RecordingHistoryStore([] { return std::make_unique<QSettings>(); }) {}

RecordingHistoryStore::RecordingHistoryStore(PrefsFactory prefsFactory) : prefsFactory_(std::move(prefsFactory)) {}

QSettings& RecordingHistoryStore::ensure() {
    // If the factory throws or returns null, the handle stays empty and the next operation tries
    // again.
    if (!prefs_) {
        prefs_ = prefsFactory_();
        if (!prefs_) {
            throw std::runtime_error("RecordingHistoryStore: no preferences available");
        }
    }
    return *prefs_;
}

std::vector<RecordingHistoryEntry> RecordingHistoryStore::parseList(const QString& text) {
    std::vector<RecordingHistoryEntry> entries;
    if (text.isEmpty()) {
        return entries;
    }
    Json list;
    try {
        const QByteArray utf8 = text.toUtf8();
        // The view borrows the bytes of utf8, which must therefore outlive this call.
        list = json::parseLimited(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
                                  json::smallFileLimits, "RecordingHistoryStore");
    } catch (const std::exception&) {
        return entries;
    }
    if (!list.is_array()) {
        return entries;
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

QCoro::Task<std::vector<RecordingHistoryEntry>> RecordingHistoryStore::read() {
    QSettings& prefs = ensure();
    prefs.sync();  // pick up writes made through other handles of the same file
    // Measured in UTF-16 units before any conversion: far too long a value is dropped here.
    QString text = prefs.value(QLatin1String(prefsKey)).toString();
    // A text never has more UTF-16 units than UTF-8 bytes, so whatever is dropped here would
    // exceed the byte limit too.
    if (static_cast<std::size_t>(text.size()) > json::smallFileLimits.maxBytes) {
        text.clear();
    }
    // The text moves into the task, so the worker never touches the QSettings object.
    auto parse = [text = std::move(text)] { return parseList(text); };
    auto future = sidecar_file::startInWorker(std::move(parse));
    auto outcome = co_await future;
    co_return outcome.take();
}

void RecordingHistoryStore::save(const std::vector<RecordingHistoryEntry>& entries) {
    Json list = Json::array();
    for (const auto& e : entries) {
        list.push_back(e.toJson());
    }
    QSettings& prefs = ensure();
    prefs.setValue(QLatin1String(prefsKey), QString::fromStdString(json::dumpText(list)));
    // Forces the write now, so that the status checked next reflects it.
    prefs.sync();
    if (prefs.status() != QSettings::NoError) {
        throw std::runtime_error("RecordingHistoryStore: could not write the preferences");
    }
}

QCoro::Task<std::vector<RecordingHistoryEntry>> RecordingHistoryStore::load() { co_return co_await read(); }

QCoro::Task<std::vector<RecordingHistoryEntry>> RecordingHistoryStore::append(RecordingHistoryEntry entry) {
    // The coroutine can suspend here. A second operation started meanwhile would read the same old
    // list, and the later save would overwrite the earlier one.
    std::vector<RecordingHistoryEntry> entries = co_await read();
    std::erase_if(entries, [&](const RecordingHistoryEntry& e) { return e.videoPath() == entry.videoPath(); });
    entries.insert(entries.begin(), std::move(entry));
    // The list is newest first, so the oldest fall off the end: 100 stored plus a new path makes
    // 101, and the last goes.
    if (entries.size() > maxEntries) {
        entries.erase(entries.begin() + maxEntries, entries.end());
    }
    save(entries);
    co_return entries;
}

// Takes the path by value because the coroutine still needs it after suspending in read.
QCoro::Task<std::vector<RecordingHistoryEntry>> RecordingHistoryStore::removeByPath(std::string videoPath) {
    std::vector<RecordingHistoryEntry> entries = co_await read();
    const auto removed =
        std::erase_if(entries, [&](const RecordingHistoryEntry& e) { return e.videoPath() == videoPath; });
    // Without a match the stored text stays as it was, including broken entries that parsing left
    // out; a save would discard those.
    if (removed > 0) {
        save(entries);
    }
    co_return entries;
}

}  // namespace quorvane
