/*
 * Shared file handling for stores that keep one JSON object per file. Reading reports its result
 * as a kind instead of throwing, so the caller can tell blank from unusable content and decide
 * whether to move the file aside. Writing replaces the whole file and reports failure by
 * exception, either directly or on a worker in a queued turn.
 */
#include "vantlo/state/store_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "quorvane_engine/models/sidecar_file.h"
#include "quorvane_engine/utils/atomic_write.h"
#include "vantlo/state/operation_chain.h"

namespace vantlo::store_file {

JsonRead readJsonObject(const QString& path) {
    JsonRead result;
    QFile file(path);
    if (!file.exists()) {
        return result;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        result.kind = JsonRead::Kind::unusable;
        result.error = file.errorString();
        return result;
    }
    const QByteArray bytes = file.readAll();
    // readAll has no failure result of its own; without this check a partly read file would be
    // judged by its content.
    if (file.error() != QFileDevice::NoError) {
        result.kind = JsonRead::Kind::unusable;
        result.error = file.errorString();
        return result;
    }
    // Parsing blank text would throw, so a file holding just a line break is told apart from
    // broken JSON here.
    if (bytes.trimmed().isEmpty()) {
        result.kind = JsonRead::Kind::blank;
        return result;
    }
    try {
        quorvane::Json json = quorvane::Json::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (!json.is_object()) {
            result.kind = JsonRead::Kind::unusable;
            result.error = QStringLiteral("expected a JSON object, found %1").arg(QString::fromUtf8(json.type_name()));
            return result;
        }
        result.kind = JsonRead::Kind::object;
        result.json = std::move(json);
    } catch (const std::exception& e) {
        result.kind = JsonRead::Kind::unusable;
        result.error = QString::fromUtf8(e.what());
    }
    return result;
}

// For example "a.json" at millisecond 5000 becomes "a.json.corrupt-5000". QFile does not rename
// over an existing file, so an earlier one is never overwritten; error is set only on failure.
std::optional<QString> moveAside(const QString& path, QString& error) {
    const QString target =
        path + QStringLiteral(".corrupt-") + QString::number(QDateTime::currentMSecsSinceEpoch());
    QFile file(path);
    if (!file.rename(target)) {
        error = file.errorString();
        return std::nullopt;
    }
    return target;
}

void replaceFile(const QString& path, const QByteArray& bytes) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw quorvane::AtomicWriteException("cannot create the folder " + folder.toStdString());
    }
    quorvane::atomicWriteFile(path, bytes);
}

// Invalid UTF-8 in a string is written as the replacement character; the default handler would
// throw and nothing would be saved.
QByteArray compact(const quorvane::Json& json) {
    return QByteArray::fromStdString(json.dump(-1, ' ', false, quorvane::Json::error_handler_t::replace));
}

QCoro::Task<void> replaceInTurn(std::shared_ptr<OperationChain> chain, QString path, QByteArray bytes) {
    // The turn is taken before the first suspension, so turns are handed out in the order of the
    // calls. It stays alive until the coroutine ends, after the write.
    OperationChain::Turn turn = chain->next();
    co_await turn.previous;
    auto writing = quorvane::sidecar_file::startInWorker([path, bytes] {
        replaceFile(path, bytes);
        return true;
    });
    auto done = co_await writing;
    done.take();
}

}  // namespace vantlo::store_file
