#pragma once

#include <QString>

#include <vector>

#include <qcoro/qcorotask.h>

#include "toolkit/provider_container.h"
#include "vantlo/state/session_marker.h"

namespace vantlo {

// current_sessions.json: the captures that started and were not finished cleanly. Every
// operation reads the file afresh and runs whole before the next one starts, so
// operations never overlap and each sees the one before.
class SessionMarkerStore {
public:
    explicit SessionMarkerStore(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }

    // Never fails: a missing file is empty; an unreadable one is empty too (logged), and
    // is copied aside as "<file>.corrupt-<UTC time>" before the next write replaces it.
    QCoro::Task<std::vector<SessionMarker>> load();
    // Appends the marker; fails when the file cannot be written.
    QCoro::Task<void> add(SessionMarker marker);
    // Drops every marker with this id (and rewrites the file even when none matched).
    QCoro::Task<void> remove(QString id);

private:
    std::vector<SessionMarker> read();
    void write(const std::vector<SessionMarker>& markers);

    QString path_;
    bool unreadable_ = false;
};

inline const toolkit::Provider<SessionMarkerStore> sessionMarkerStoreProvider{"sessionMarkerStoreProvider"};

}  // namespace vantlo
