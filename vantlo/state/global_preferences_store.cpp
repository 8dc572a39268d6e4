/*
 * Reads and writes the preferences file away from the caller, with load and save queued on one
 * shared chain so that they do not overlap. loadFile does the reading and any repair in a worker
 * and hands its warnings back as data; load logs them once the worker is done.
 */
#include "vantlo/state/global_preferences_store.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <vector>

#include "quorvane_engine/models/sidecar_file.h"
#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/state/operation_chain.h"
#include "vantlo/state/store_file.h"

namespace vantlo {

namespace {

struct Warning {
    QString message;
    QString error;
};

// The warnings travel with the result because loadFile does no logging itself.
struct LoadOutcome {
    GlobalPreferences preferences;
    std::vector<Warning> warnings;
};

// An absent file gives default preferences, with both consents on. A JSON object is read key by
// key. Anything else, a blank file included, counts as broken and gives both consents off.
LoadOutcome loadFile(const QString& path) {
    const store_file::JsonRead read = store_file::readJsonObject(path);
    if (read.kind == store_file::JsonRead::Kind::absent) {
        return {};
    }
    if (read.kind == store_file::JsonRead::Kind::object) {
        return {GlobalPreferences::fromJson(read.json), {}};
    }
    const QString name = QFileInfo(path).fileName();
    const QString error = read.kind == store_file::JsonRead::Kind::blank ? QStringLiteral("empty file") : read.error;
    const GlobalPreferences withdrawn(std::nullopt, false, false);
    LoadOutcome outcome{withdrawn, {}};
    QString moveError;
    const std::optional<QString> aside = store_file::moveAside(path, moveError);
    // Without a kept copy the function returns here, so no new file is written over the broken
    // one; the consents are still off for this run.
    if (!aside) {
        outcome.warnings.push_back({QStringLiteral("%1 is unreadable and could not be moved aside; sharing is off "
                                                   "for this run")
                                        .arg(name),
                                    error + QStringLiteral("; ") + moveError});
        return outcome;
    }
    outcome.warnings.push_back(
        {QStringLiteral("%1 is unreadable; kept as %2, sharing turned off").arg(name, QFileInfo(*aside).fileName()),
         error});
    try {
        store_file::replaceFile(path, store_file::compact(withdrawn.toJson()));
    } catch (const std::exception& e) {
        outcome.warnings.push_back({QStringLiteral("Could not write a new %1").arg(name), QString::fromUtf8(e.what())});
    }
    return outcome;
}

}  // namespace

GlobalPreferencesStore::GlobalPreferencesStore(QString path)
    : path_(std::move(path)), chain_(std::make_shared<OperationChain>()) {}

GlobalPreferencesStore::~GlobalPreferencesStore() = default;

QString GlobalPreferencesStore::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/') +
           QLatin1String(fileName);
}

QCoro::Task<GlobalPreferences> GlobalPreferencesStore::load() {
    const QString path = path_;
    // Path and chain are copied into the coroutine, which may outlive the store while it waits.
    const std::shared_ptr<OperationChain> chain = chain_;
    // The place in the chain is taken before the first suspension, so operations run in the order
    // they were called, not in the order they happen to resume.
    OperationChain::Turn turn = chain->next();
    co_await turn.previous;
    auto reading = quorvane::sidecar_file::startInWorker([path] { return loadFile(path); });
    auto done = co_await reading;
    LoadOutcome outcome;
    try {
        outcome = done.take();
    } catch (const std::exception& e) {
        // Never fails: an unexpected error counts as an unreadable file.
        outcome = {GlobalPreferences(std::nullopt, false, false),
                   {{QStringLiteral("%1 could not be loaded; sharing is off for this run").arg(QLatin1String(fileName)),
                     QString::fromUtf8(e.what())}}};
    }
    for (const Warning& w : outcome.warnings) {
        quorvane::AppLogger::platform().warning(QStringLiteral("GlobalPreferencesStore: ") + w.message, w.error);
    }
    co_return outcome.preferences;
}

QCoro::Task<void> GlobalPreferencesStore::save(GlobalPreferences preferences) {
    const QString path = path_;
    // The bytes are fixed before the save waits for its turn, so each queued save writes the
    // values it was called with, even when a newer one is already behind it.
    const QByteArray bytes = store_file::compact(preferences.toJson());
    co_await store_file::replaceInTurn(chain_, path, bytes);
}

}  // namespace vantlo
