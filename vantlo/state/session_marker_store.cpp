/*
 * Keeps the list of unfinished captures in one JSON file that is rewritten whole on every change.
 * Adding and removing both read the list, alter it in memory and write it back without a
 * suspension point in between. A failed read gives an empty list and sets a flag, and the write
 * that follows uses the flag to copy the old file aside before replacing it.
 */
#include "vantlo/state/session_marker_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/atomic_write.h"

namespace vantlo {

using quorvane::Json;

std::vector<SessionMarker> SessionMarkerStore::read() {
    // The flag describes the latest read only, so a file that has become readable since is not
    // copied aside.
    unreadable_ = false;
    if (!QFileInfo::exists(path_)) {
        return {};
    }
    try {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error(file.errorString().toStdString());
        }
        const QByteArray bytes = file.readAll();
        const Json json = Json::parse(bytes.constBegin(), bytes.constEnd());
        if (!json.is_object()) {
            throw std::runtime_error("the top level is not an object");
        }
        const Json* sessions = quorvane::json::field(json, "sessions");
        std::vector<SessionMarker> markers;
        // No list is a valid empty state, not a failure, so the next write makes no copy.
        if (sessions == nullptr || sessions->is_null()) {
            return markers;
        }
        if (!sessions->is_array()) {
            throw std::runtime_error("\"sessions\" is not an array");
        }
        // One bad entry fails the whole read: with three entries and a broken second, the first is
        // dropped as well and the result is empty.
        for (const Json& entry : *sessions) {
            markers.push_back(SessionMarker::fromJson(entry));
        }
        return markers;
    } catch (const std::exception& e) {
        unreadable_ = true;
        quorvane::AppLogger::platform().warning(QStringLiteral("Could not read the session markers"),
                                                QString::fromUtf8(e.what()));
        return {};
    }
}

void SessionMarkerStore::write(const std::vector<SessionMarker>& markers) {
    if (unreadable_) {
        // What could not be read may still be recovered by hand: it is kept aside, not lost.
        const QString aside = path_ + QStringLiteral(".corrupt-") +
                              QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
        // A copy, not a move: the old file stays in its place until the write below replaces it.
        if (!QFile::copy(path_, aside)) {
            quorvane::AppLogger::platform().warning(QStringLiteral("Could not keep the unreadable session markers"));
        }
        unreadable_ = false;
    }
    Json sessions = Json::array();
    for (const auto& m : markers) {
        sessions.push_back(m.toJson());
    }
    Json document = Json::object();
    document["version"] = 1;
    document["sessions"] = std::move(sessions);
    QDir().mkpath(QFileInfo(path_).absolutePath());
    quorvane::atomicWriteFile(path_, QByteArray::fromStdString(document.dump()));
}

// None of the three suspends: each runs whole in the order called.
QCoro::Task<std::vector<SessionMarker>> SessionMarkerStore::load() { co_return read(); }

// After an unreadable file the list starts empty, so the new file holds this marker alone.
QCoro::Task<void> SessionMarkerStore::add(SessionMarker marker) {
    std::vector<SessionMarker> markers = read();
    markers.push_back(std::move(marker));
    write(markers);
    co_return;
}

QCoro::Task<void> SessionMarkerStore::remove(QString id) {
    std::vector<SessionMarker> markers = read();
    std::erase_if(markers, [&](const SessionMarker& m) { return m.id() == id; });
    write(markers);
    co_return;
}

}  // namespace vantlo
