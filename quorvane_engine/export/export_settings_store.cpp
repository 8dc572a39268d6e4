/*
 * Keeps the last export settings in a small JSON file that carries a schema version. The store
 * adds the envelope and decides what falls back to defaults, while the file class beneath it does
 * the reading, the version check and the writing. Loading reads and parses on a worker thread,
 * then checks the version before it decodes the settings. Saving turns the document into bytes
 * first and then hands them to the serial writer. Copies of a store share one file object, and
 * with it one queue of writes.
 */
#include "quorvane_engine/export/export_settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/models/sidecar_io.h"
#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/atomic_write.h"

namespace quorvane {

namespace {

// Runs on a worker thread. Every failure inside the try, from reading to parsing, becomes an
// unusable outcome with its text, so the caller picks the fallback without catching anything.
ExportStoreFile::ReadOutcome readDocument(const QString& path, const QString& owner) {
    using Outcome = ExportStoreFile::ReadOutcome;
    if (!QFileInfo::exists(path)) {
        return {};
    }
    try {
        const auto& limits = json::smallFileLimits;
        const QByteArray bytes = sidecar_io::readFile(path, limits.maxBytes);
        // A file of nothing but white space counts as absent, so it leads to defaults without a
        // warning.
        if (bytes.trimmed().isEmpty()) {
            return {};
        }
        Json json = json::parseObjectLimited(std::string_view(bytes.constData(), std::size_t(bytes.size())), limits,
                                             owner.toStdString());
        return Outcome{Outcome::Kind::object, std::move(json), {}};
    } catch (...) {
        return Outcome{Outcome::Kind::unusable, {}, describeException(std::current_exception())};
    }
}

}  // namespace

ExportStoreFile::ExportStoreFile(QString owner, QString path, FileWriter writer)
    : owner_(std::move(owner)),
      path_(std::move(path)),
      writes_(std::move(writer)) {}

// The worker gets its own copies of the path and owner, and nothing after the await touches this
// object.
QCoro::Task<ExportStoreFile::ReadOutcome> ExportStoreFile::read() const {
    const QString path = path_;
    const QString owner = owner_;
    QFuture<ReadOutcome> reading = QtConcurrent::run([path, owner] { return readDocument(path, owner); });
    co_return co_await reading;
}

ExportStoreFile::Schema ExportStoreFile::schemaOf(const Json& document) {
    const auto it = document.find("schemaVersion");
    if (it == document.end() || it->is_null()) {
        return {Schema::Kind::old, QStringLiteral("null")};
    }
    const Json& v = *it;
    // Text is taken as it is, since dump would put quotes around it.
    const QString text = v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString::fromStdString(v.dump());
    // The JSON library counts unsigned numbers as integers too, so they are excluded here and
    // compared as unsigned below; a huge one would turn negative in a signed read and look old.
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() > 1) {
        return {Schema::Kind::newer, text};
    }
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > 1) {
        return {Schema::Kind::newer, text};
    }
    // Compared as a double, so both 1 and 1.0 are current. What is left, such as 0, 1.5 or the
    // text "2", counts as old.
    if (v.is_number() && v.get<double>() == 1.0) {
        return {Schema::Kind::current, text};
    }
    return {Schema::Kind::old, text};
}

void ExportStoreFile::throwNewer(const Schema& schema) const {
    throw ExportStoreSchemaException(QStringLiteral("%1: unsupported schema version %2 in %3 (max supported: 1)")
                                         .arg(owner_, schema.versionText, path_)
                                         .toStdString());
}

QCoro::Task<void> ExportStoreFile::write(Json document) {
    const QString path = path_;
    const QString failure = QStringLiteral("%1: save to %2 failed").arg(owner_, path_);
    QByteArray bytes;
    // dump throws on text that is not valid UTF-8, which a title could hold. That happens before
    // the writer is called, so the stored file stays as it was.
    try {
        bytes = QByteArray::fromStdString(document.dump());
    } catch (const std::exception& e) {
        AppLogger::zone(LogZone::ui).error(failure, QString::fromUtf8(e.what()));
        throw;
    }
    // Nothing suspends before this call, so saves made one after another reach the writer in that
    // order.
    QCoro::Task<void> writing = writes_.write(path, bytes, failure);
    co_await std::move(writing);
}

QString ExportStoreFile::supportFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/quorvane");
    QDir().mkpath(folder);
    return folder;
}

ExportSettingsStore::ExportSettingsStore(QString path, ExportStoreFile::FileWriter writer)
    : file_(std::make_shared<ExportStoreFile>(QStringLiteral("ExportSettingsStore"), std::move(path),
                                              std::move(writer))) {}

QCoro::Task<ExportSettingsStore> ExportSettingsStore::resolveDefault() {
    // Making the folder touches the disk, so it is done on a worker thread.
    QFuture<QString> folder = QtConcurrent::run([] { return ExportStoreFile::supportFolder(); });
    const QString dir = co_await folder;
    co_return ExportSettingsStore(dir + QLatin1Char('/') + QLatin1String(fileName));
}

QCoro::Task<ExportSettings> ExportSettingsStore::load() const {
    // The local pointer keeps the file object alive while the read is pending, even if the store
    // itself is destroyed meanwhile.
    const std::shared_ptr<ExportStoreFile> file = file_;
    const ExportStoreFile::ReadOutcome outcome = co_await file->read();
    const ZoneLogger& log = AppLogger::zone(LogZone::ui);
    const QString& path = file->path();
    switch (outcome.kind) {
        case ExportStoreFile::ReadOutcome::Kind::absent:
            co_return ExportSettings();
        case ExportStoreFile::ReadOutcome::Kind::unusable:
            log.warning(QStringLiteral("ExportSettingsStore: failed to parse %1, using defaults: %2").arg(path, outcome.error));
            co_return ExportSettings();
        case ExportStoreFile::ReadOutcome::Kind::object:
            break;
    }
    const ExportStoreFile::Schema schema = ExportStoreFile::schemaOf(outcome.json);
    // Thrown outside the try below, so a newer file reaches the caller as an error and is not
    // mistaken for one that merely needs defaults.
    if (schema.kind == ExportStoreFile::Schema::Kind::newer) {
        file->throwNewer(schema);
    }
    if (schema.kind == ExportStoreFile::Schema::Kind::old) {
        log.warning(QStringLiteral("ExportSettingsStore: missing/old schemaVersion (%1) in %2, using defaults")
                        .arg(schema.versionText, path));
        co_return ExportSettings();
    }
    // One bad field discards the whole map: a stored frameRate of 0 also drops a valid title. Both
    // settings exceptions derive from std::runtime_error, so the single catch covers them.
    try {
        const auto it = outcome.json.find("settings");
        if (it == outcome.json.end() || !it->is_object()) {
            throw ExportSettingsTypeError("\"settings\" must be an object");
        }
        co_return ExportSettings::fromJson(*it);
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("ExportSettingsStore: failed to decode settings in %1, using defaults: %2")
                        .arg(path, QString::fromUtf8(e.what())));
    }
    co_return ExportSettings();
}

QCoro::Task<void> ExportSettingsStore::save(ExportSettings settings) {
    Json document = Json::object();
    // Must match the version schemaOf calls current; writing 2 here alone would make load refuse
    // the file.
    document["schemaVersion"] = 1;
    document["settings"] = settings.toJson();
    const std::shared_ptr<ExportStoreFile> file = file_;
    co_await file->write(std::move(document));
}

}  // namespace quorvane
