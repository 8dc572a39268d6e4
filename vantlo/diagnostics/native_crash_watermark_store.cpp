/*
 * Remembers handled file names in two capped lists, along with the latest report time, and mirrors
 * them in a JSON file. Reading and recording both go through load(), which fills the memory once;
 * after that the memory leads and the file is only rewritten. A failed write therefore costs
 * nothing until the program ends.
 */
#include "vantlo/diagnostics/native_crash_watermark_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

#include "quorvane_engine/utils/json_util.h"
#include "vantlo/state/store_file.h"

namespace vantlo {

namespace {

// The oldest names stand in front and go first: with a cap of 500, the 501st new name drops the
// first. A name already present keeps its place.
void appendCapped(QStringList& list, const QString& name, int cap) {
    if (list.contains(name)) return;
    list.append(name);
    if (list.size() > cap) list.erase(list.begin(), list.begin() + (list.size() - cap));
}

}  // namespace

void NativeCrashWatermarkStore::load() {
    if (loaded_) return;
    // Set before reading, so an unreadable file is not tried again and counts as empty.
    loaded_ = true;
    try {
        QFile file(path_);
        if (!file.exists() || !file.open(QIODevice::ReadOnly)) return;
        const QByteArray bytes = file.readAll();
        const quorvane::Json json = quorvane::Json::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (!json.is_object()) return;
        for (const auto& [key, into] : {std::pair<const char*, QStringList*>{"seen", &seen_}, {"skipped", &skipped_}}) {
            const auto it = json.find(key);
            if (it == json.end()) continue;
            // A wrong type ends the loading: names taken so far stay, and the watermark remains
            // unset because it is read last.
            if (!it->is_array()) return;
            for (const auto& name : *it) {
                if (!name.is_string()) return;
                into->append(QString::fromStdString(name.get<std::string>()));
            }
        }
        const auto mark = json.find("watermark");
        if (mark != json.end()) {
            watermark_ = quorvane::parseIso8601(mark->is_string() ? mark->get<std::string>() : mark->dump());
        }
    } catch (...) {
        // Whatever was read so far stays.
    }
}

QSet<QString> NativeCrashWatermarkStore::seenFiles() {
    load();
    QSet<QString> all(seen_.begin(), seen_.end());
    for (const QString& name : skipped_) all.insert(name);
    return all;
}

void NativeCrashWatermarkStore::record(const QString& fileName, std::optional<quorvane::Timestamp> time, bool seen) {
    // Without this, the rewrite below would replace the stored names with just the new one.
    load();
    appendCapped(seen ? seen_ : skipped_, fileName, seen ? maxSeen : maxSkipped);
    // Moves only forward; a missing or older time leaves it as it is.
    if (time && (!watermark_ || *time > *watermark_)) watermark_ = time;
    try {
        quorvane::Json json = quorvane::Json::object();
        json["seen"] = quorvane::Json::array();
        for (const QString& name : seen_) json["seen"].push_back(name.toStdString());
        json["skipped"] = quorvane::Json::array();
        for (const QString& name : skipped_) json["skipped"].push_back(name.toStdString());
        if (watermark_) json["watermark"] = quorvane::formatIsoUtc(*watermark_);
        store_file::replaceFile(path_, QByteArray::fromStdString(json.dump()));
    } catch (...) {
    }
}

}  // namespace vantlo
