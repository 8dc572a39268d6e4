/*
 * Loads and saves one palette choice as a small JSON file. Loads and saves queue on one shared
 * chain, so a load called after a save reads what that save wrote. The file is read in a worker,
 * which returns a plain outcome for the awaiting side to log and unpack.
 */
#include "vantlo/state/app_palette_store.h"

#include <QFileInfo>
#include <QStandardPaths>

#include "quorvane_engine/models/sidecar_file.h"
#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/state/operation_chain.h"
#include "vantlo/state/store_file.h"

namespace vantlo {

namespace {

// What the worker hands back. An empty warning means there is nothing to log, whether or not a
// palette was found.
struct LoadOutcome {
    std::optional<PaletteId> id;
    QString warning;
    QString error;
};

LoadOutcome loadFile(const QString& path) {
    const store_file::JsonRead read = store_file::readJsonObject(path);
    switch (read.kind) {
    case store_file::JsonRead::Kind::absent:
        return {};
    case store_file::JsonRead::Kind::object: {
        const quorvane::Json* v = quorvane::json::field(read.json, "paletteId");
        if (v == nullptr || !v->is_string()) {
            return {};
        }
        // {"paletteId":"carbon"} gives that palette. An unknown name gives nothing, without a
        // warning, and the file stays where it is.
        return {paletteIdNames.tryFromName(v->get<std::string>()), {}, {}};
    }
    case store_file::JsonRead::Kind::blank:
    case store_file::JsonRead::Kind::unusable:
        break;
    }
    const QString name = QFileInfo(path).fileName();
    const QString error = read.kind == store_file::JsonRead::Kind::blank ? QStringLiteral("empty file") : read.error;
    QString moveError;
    // Moving the file keeps its damaged bytes from being replaced by the next save.
    if (const std::optional<QString> aside = store_file::moveAside(path, moveError)) {
        return {std::nullopt, QStringLiteral("%1 is unreadable; kept as %2").arg(name, QFileInfo(*aside).fileName()),
                error};
    }
    return {std::nullopt, QStringLiteral("%1 is unreadable and could not be moved aside").arg(name),
            error + QStringLiteral("; ") + moveError};
}

}  // namespace

AppPaletteStore::AppPaletteStore(QString path) : path_(std::move(path)), chain_(std::make_shared<OperationChain>()) {}

AppPaletteStore::~AppPaletteStore() = default;

QCoro::Task<std::shared_ptr<AppPaletteStore>> AppPaletteStore::resolveDefault() {
    co_return std::make_shared<AppPaletteStore>(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                                                QLatin1Char('/') + QLatin1String(fileName));
}

QCoro::Task<std::optional<PaletteId>> AppPaletteStore::load() {
    // Path and chain are copied before the first suspension, so the rest of the coroutine reads no
    // members of the store.
    const QString path = path_;
    const std::shared_ptr<OperationChain> chain = chain_;
    // The turn is taken before anything is awaited, so a load's place in the order is set when it
    // is called.
    OperationChain::Turn turn = chain->next();
    co_await turn.previous;
    auto reading = quorvane::sidecar_file::startInWorker([path] { return loadFile(path); });
    auto done = co_await reading;
    LoadOutcome outcome = done.take();
    if (!outcome.warning.isEmpty()) {
        quorvane::AppLogger::platform().warning(QStringLiteral("AppPaletteStore: ") + outcome.warning, outcome.error);
    }
    co_return outcome.id;
}

QCoro::Task<void> AppPaletteStore::save(PaletteId id) {
    const QString path = path_;
    quorvane::Json json = quorvane::Json::object();
    json["paletteId"] = paletteIdNames.nameString(id);
    const QByteArray bytes = store_file::compact(json);
    co_await store_file::replaceInTurn(chain_, path, bytes);
}

}  // namespace vantlo
