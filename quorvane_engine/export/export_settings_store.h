#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/export_settings.h"
#include "quorvane_engine/utils/json_util.h"
#include "quorvane_engine/utils/serial_file_writes.h"

namespace quorvane {

// A store file of a newer schema than this program reads; the file is left untouched.
class ExportStoreSchemaException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file under both export stores: read on a worker, written atomically ("<file>.tmp",
// fsync, rename), one write at a time in the order asked for; a failed write never
// blocks the next.
class ExportStoreFile {
public:
    // Writes bytes over a path atomically; throws on failure. Tests inject their own.
    using FileWriter = std::function<void(const QString& path, const QByteArray& bytes)>;

    struct ReadOutcome {
        enum class Kind { absent, unusable, object } kind = Kind::absent;
        Json json;      // the object, for Kind::object
        QString error;  // why it is unusable
    };

    // How a document's "schemaVersion" compares with the one we write.
    struct Schema {
        enum class Kind { current, newer, old } kind = Kind::old;
        QString versionText;  // as the log and messages print it: null for none
    };

    ExportStoreFile(QString owner, QString path, FileWriter writer);

    const QString& path() const { return path_; }

    // Absent or blank → absent; unreadable, not JSON or not an object → unusable.
    QCoro::Task<ReadOutcome> read() const;
    static Schema schemaOf(const Json& document);
    // "<owner>: unsupported schema version <v> in <path> (max supported: 1)".
    [[noreturn]] void throwNewer(const Schema& schema) const;

    // Completes when this write is done; fails with its error (logged as
    // "<owner>: save to <path> failed").
    QCoro::Task<void> write(Json document);

    // "<AppDataLocation>/quorvane", created with its parents.
    static QString supportFolder();

private:
    QString owner_;
    QString path_;
    SerialFileWrites writes_;
};

// Remembers the settings of the last export, so that the next export dialog opens with them.
class ExportSettingsStore {
public:
    static constexpr const char* fileName = "export_settings.json";

    explicit ExportSettingsStore(QString path, ExportStoreFile::FileWriter writer = {});

    // The store in the application's support folder (made when missing).
    static QCoro::Task<ExportSettingsStore> resolveDefault();

    const QString& path() const { return file_->path(); }

    // The stored settings, or the defaults for a missing, blank, unreadable, malformed or
    // older file (logged). Throws ExportStoreSchemaException for a newer schema.
    QCoro::Task<ExportSettings> load() const;
    QCoro::Task<void> save(ExportSettings settings);

private:
    std::shared_ptr<ExportStoreFile> file_;
};

}  // namespace quorvane
