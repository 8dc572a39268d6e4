/*
 * Mirrors the running session into a JSON file and reads back what an earlier run left there.
 * Timer ticks and activity changes both end in writeIfDirty(), which builds the scrubbed text and
 * writes it only when it differs from the last one. Both runs use the same path, so readPrevious()
 * must come before the first write of this run.
 */
#include "vantlo/diagnostics/persistent_crumb_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "quorvane_engine/utils/private_files.h"
#include "vantlo/analytics/analytics_event.h"

namespace vantlo {

using quorvane::Json;

PersistentCrumbStore::PersistentCrumbStore(quorvane::Breadcrumbs& breadcrumbs, bool enabled, QString path,
                                           PiiScrubber scrubber, QString sessionId, quorvane::Timestamp launchedAt)
    : breadcrumbs_(breadcrumbs),
      enabled_(enabled),
      path_(std::move(path)),
      scrubber_(std::move(scrubber)),
      sessionId_(std::move(sessionId)),
      launchedAt_(launchedAt) {}

// Holds no current time, so an unchanged state gives the same bytes and writeIfDirty() can compare
// them. The "activity" key is absent when there is none.
QByteArray PersistentCrumbStore::buildText() const {
    Json j = Json::object();
    j["session_id"] = sessionId_.toStdString();
    j["launched_at"] = quorvane::formatIsoUtc(launchedAt_);
    Json crumbs = Json::array();
    for (const QString& c : scrubber_.scrubAll(breadcrumbs_.snapshot())) {
        crumbs.push_back(c.toStdString());
    }
    j["breadcrumbs"] = std::move(crumbs);
    if (activity_) {
        j["activity"] = scrubber_.scrubValue(*activity_);
    }
    return QByteArray::fromStdString(dumpJson(j));
}

void PersistentCrumbStore::setActivity(std::optional<Json> activity) {
    // Kept even while the store is disabled, so it appears in the file once writing is enabled.
    activity_ = std::move(activity);
    writeIfDirty();
}

void PersistentCrumbStore::writeIfDirty() {
    if (!enabled_) {
        return;
    }
    try {
        const QByteArray text = buildText();
        if (lastWritten_ && *lastWritten_ == text) {
            return;
        }
        // On the window's thread, every interval and at each change of a recording's state:
        // no wait for the disk here. What the next start reads is left by a crash of the
        // program, which the system's cache outlives.
        quorvane::atomicWritePrivateFileSyncingLater(path_, text);
        // Set only once the write has returned; after an exception the texts still differ, which
        // is what makes the next tick write again.
        lastWritten_ = text;
    } catch (...) {
        // Tried again at the next tick.
    }
}

// A second call keeps the running timer. The first tick comes after one full interval, not at
// once.
void PersistentCrumbStore::start() {
    if (!enabled_ || timer_) {
        return;
    }
    timer_ = std::make_unique<QTimer>();
    // Capturing this is fine because the timer belongs to the store and is destroyed with it.
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { writeIfDirty(); });
    timer_->start(interval);
}

void PersistentCrumbStore::stop() { timer_.reset(); }

// The timer goes first, so no tick can bring the file back. Forgetting the last text lets a later
// start write even an unchanged state. While enabled, a later setActivity() creates the file
// again, so this call belongs at the very end.
void PersistentCrumbStore::clearOnCleanExit() {
    stop();
    QFile::remove(path_);
    lastWritten_.reset();
}

void PersistentCrumbStore::setEnabled(bool enabled) {
    if (enabled == enabled_) {
        return;
    }
    // Must change before start(), which does nothing while the flag is false.
    enabled_ = enabled;
    if (enabled) {
        start();
    } else {
        clearOnCleanExit();
    }
}

std::optional<PersistedSession> PersistentCrumbStore::readPrevious() const {
    if (!enabled_) {
        return std::nullopt;
    }
    QFile file(path_);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // With exceptions turned off, broken or empty text gives a discarded value, which the object
    // test below rejects.
    const Json j = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!j.is_object()) {
        return std::nullopt;
    }
    const Json* crumbs = quorvane::json::field(j, "breadcrumbs");
    const Json* activity = quorvane::json::field(j, "activity");
    // A missing or null field is accepted as absent, but a wrong type discards the whole session.
    if ((crumbs != nullptr && !crumbs->is_array() && !crumbs->is_null()) ||
        (activity != nullptr && !activity->is_object() && !activity->is_null())) {
        return std::nullopt;
    }
    PersistedSession session;
    const Json* id = quorvane::json::field(j, "session_id");
    if (id == nullptr || id->is_null()) {
        session.sessionId = QStringLiteral("unknown");
    } else {
        // An id that is not a string is kept as its JSON text, so 42 becomes "42".
        session.sessionId = QString::fromStdString(id->is_string() ? id->get<std::string>() : dumpJson(*id));
    }
    if (crumbs != nullptr && crumbs->is_array()) {
        for (const Json& c : *crumbs) {
            session.breadcrumbs.append(QString::fromStdString(c.is_string() ? c.get<std::string>() : dumpJson(c)));
        }
    }
    if (activity != nullptr && activity->is_object()) {
        session.activity = *activity;
    }
    const Json* launched = quorvane::json::field(j, "launched_at");
    if (launched != nullptr && launched->is_string()) {
        session.launchedAt = quorvane::parseIso8601(launched->get<std::string>());
    }
    return session;
}

// Needs both times; without either the answer is false. A crash at the very moment of launch
// counts, one second earlier does not.
bool crumbTrailAppliesTo(const std::optional<PersistedSession>& previous, const NativeCrashReport& report) {
    return previous && previous->launchedAt && report.time && *report.time >= *previous->launchedAt;
}

}  // namespace vantlo
