/*
 * Loads and saves the user's look templates as one JSON file, with the disk work done on a worker.
 * A load or save takes a turn on one chain, waits for the turn before it, then hands the worker
 * its own copies of the paths and data. Problems met while reading come back as warnings and are
 * logged once the worker is done. A newer schema found by a load sets a shared flag that turns
 * later saves into no-ops, so the load has to be asked for before the first save.
 */
#include "vantlo/state/look_template_store.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/sidecar_file.h"
#include "quorvane_engine/utils/atomic_write.h"
#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/state/operation_chain.h"
#include "vantlo/state/store_file.h"

namespace vantlo {

using quorvane::Json;

// Each running coroutine holds its own shared_ptr to this, so a queued load or save still has its
// paths, flag and chain after the store object is destroyed.
struct LookTemplateStore::Shared {
    QString folder;  // <support>/quorvane
    QString path;
    bool readOnly = false;
    OperationChain chain;
};

namespace {

// What the worker hands back: it has no access to Shared, so the read-only decision travels as
// refuse and load() applies it.
struct LoadOutcome {
    LookTemplateData data;
    std::vector<std::pair<QString, QString>> warnings;  // message, error
    bool refuse = false;
};

// Turns mkpath's false result into an exception, so that a save into a folder that cannot be made
// fails for its caller.
void ensureFolder(const QString& folder) {
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        throw quorvane::AtomicWriteException("cannot create the folder " + folder.toStdString());
    }
}

LoadOutcome loadFile(const QString& folder, const QString& path, quorvane::Timestamp loadedAt) {
    LoadOutcome outcome;
    // The result is not checked here: loading goes on either way, and a save tests the folder
    // again in ensureFolder.
    QDir().mkpath(folder);
    const store_file::JsonRead read = store_file::readJsonObject(path);
    switch (read.kind) {
    case store_file::JsonRead::Kind::absent:
    case store_file::JsonRead::Kind::blank:
        return outcome;
    case store_file::JsonRead::Kind::unusable: {
        QString moveError;
        // Saves write to this same path, so the unreadable file has to be moved away now for its
        // content to outlast the next save.
        if (const std::optional<QString> aside = store_file::moveAside(path, moveError)) {
            outcome.warnings.emplace_back(QStringLiteral("look_templates.json is unreadable; kept as %1, starting with "
                                                         "the built-ins")
                                              .arg(QFileInfo(*aside).fileName()),
                                          read.error);
        } else {
            outcome.warnings.emplace_back(QStringLiteral("look_templates.json is unreadable; starting with the built-ins"),
                                          read.error);
            outcome.warnings.emplace_back(QStringLiteral("look_templates.json could not be moved aside"), moveError);
        }
        return outcome;
    }
    case store_file::JsonRead::Kind::object:
        break;
    }
    const Json& root = read.json;
    // A missing, textual or fractional version skips this check and the file is read as the
    // current schema. The bound 2 is schemaVersion + 1; raising schemaVersion means changing it
    // here and in the warning text.
    if (const Json* v = quorvane::json::field(root, "schemaVersion"); v && v->is_number_integer()) {
        // Compared in the type the number is stored in, because a huge version would wrap:
        // 18446744073709551615 read as int64_t is -1 and would pass as old.
        const bool newer = v->is_number_unsigned() ? v->get<std::uint64_t>() >= 2 : v->get<std::int64_t>() >= 2;
        if (newer) {
            outcome.warnings.emplace_back(
                QStringLiteral("look_templates.json schema %1 > 1; refusing").arg(QString::fromStdString(v->dump())),
                QString());
            outcome.refuse = true;
            // The data is still at its defaults here: no user templates, and Clean selected.
            return outcome;
        }
    }
    if (const Json* list = quorvane::json::field(root, "templates"); list && list->is_array()) {
        outcome.data.templates.reserve(list->size());
        for (const Json& element : *list) {
            // The try sits inside the loop so that a bad entry costs only itself: of three entries
            // with a broken second, the first and third are kept in file order.
            try {
                if (!element.is_object()) {
                    throw quorvane::FormatException("look template: entry is not an object");
                }
                outcome.data.templates.push_back(LookTemplate::fromJson(element, loadedAt));
            } catch (const std::exception& e) {
                outcome.warnings.emplace_back(
                    QStringLiteral("Skipping unparseable look template entry: ") + QString::fromUtf8(e.what()), QString());
            }
        }
    }
    // The id is taken as stored, without checking that a template has it. A missing or non-text
    // value leaves Clean.
    if (const Json* selected = quorvane::json::field(root, "selectedTemplateId"); selected && selected->is_string()) {
        outcome.data.selectedTemplateId = selected->get<std::string>();
    }
    return outcome;
}

void logWarning(const QString& message, const QString& error) {
    const quorvane::ZoneLogger& log = quorvane::AppLogger::ui();
    if (error.isEmpty()) {
        log.warning(message);
    } else {
        log.warning(message, error);
    }
}

}  // namespace

LookTemplateStore::LookTemplateStore(QString supportFolder) : shared_(std::make_shared<Shared>()) {
    shared_->folder = QDir(supportFolder).filePath(QStringLiteral("quorvane"));
    shared_->path = QDir(shared_->folder).filePath(QLatin1String(fileName));
}

LookTemplateStore::~LookTemplateStore() = default;

QString LookTemplateStore::defaultSupportFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString LookTemplateStore::path() const { return shared_->path; }

bool LookTemplateStore::readOnly() const { return shared_->readOnly; }

QByteArray LookTemplateStore::encode(const std::vector<LookTemplate>& templates, const std::string& selectedId) {
    Json root = Json::object();
    root["schemaVersion"] = schemaVersion;
    root["selectedTemplateId"] = selectedId;
    // Created as an array so that an empty library is written as [] and not as null, which is what
    // a default Json value would give.
    Json list = Json::array();
    for (const LookTemplate& t : templates) {
        list.push_back(t.toJson());
    }
    root["templates"] = std::move(list);
    return store_file::compact(root);
}

QCoro::Task<LookTemplateData> LookTemplateStore::load() {
    const std::shared_ptr<Shared> shared = shared_;
    // The turn is taken before the first co_await and lives in the coroutine frame until the end,
    // which holds the next operation back for the whole worker run, also when this one throws.
    OperationChain::Turn turn = shared->chain.next();
    co_await turn.previous;
    const QString folder = shared->folder;
    const QString path = shared->path;
    // One time for the whole load, so every entry is parsed with the same loadedAt.
    const quorvane::Timestamp now = quorvane::nowTimestamp();
    auto reading = quorvane::sidecar_file::startInWorker([folder, path, now] { return loadFile(folder, path, now); });
    auto done = co_await reading;
    LoadOutcome outcome = done.take();
    for (const auto& [message, error] : outcome.warnings) {
        logWarning(message, error);
    }
    // Set while this load still holds its turn, so a save queued behind it already sees the flag.
    if (outcome.refuse) {
        shared->readOnly = true;
    }
    co_return std::move(outcome.data);
}

QCoro::Task<void> LookTemplateStore::saveAll(std::vector<LookTemplate> templates, std::string selectedId) {
    // The snapshot returns this fixed copy, so what gets written is the library as it was at the
    // call, however long the write waits.
    auto fixed = std::make_shared<LookTemplateData>(LookTemplateData{std::move(templates), std::move(selectedId)});
    auto writing = saveLatest([fixed] { return *fixed; });
    co_await writing;
}

QCoro::Task<void> LookTemplateStore::saveLatest(Snapshot snapshot) {
    const std::shared_ptr<Shared> shared = shared_;
    OperationChain::Turn turn = shared->chain.next();
    co_await turn.previous;
    // Tested only after the wait, since a load ahead in the chain may have just set it. The caller
    // sees a normal completion.
    if (shared->readOnly) {
        quorvane::AppLogger::ui().warning(
            QStringLiteral("look_templates.json is of a newer version; changes are kept for this run only"));
        co_return;
    }
    // The values are immutable, so the worker may encode its own copy.
    LookTemplateData data = snapshot();
    const QString folder = shared->folder;
    const QString path = shared->path;
    auto writing = quorvane::sidecar_file::startInWorker([folder, path, data = std::move(data)] {
        // Encoding comes first, so an exception from it leaves the disk untouched.
        const QByteArray bytes = encode(data.templates, data.selectedTemplateId);
        ensureFolder(folder);
        quorvane::atomicWriteFile(path, bytes);
        return true;
    });
    auto done = co_await writing;
    done.take();
}

}  // namespace vantlo
