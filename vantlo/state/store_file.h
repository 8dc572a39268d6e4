#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/utils/json_util.h"

namespace vantlo {
class OperationChain;
}

namespace vantlo::store_file {

// One look at a small JSON store file. Blocking; workers and start-up only.
struct JsonRead {
    enum class Kind { absent, blank, unusable, object };
    Kind kind = Kind::absent;
    quorvane::Json json;  // the object, when kind is object
    QString error;        // why it is unusable
};

JsonRead readJsonObject(const QString& path);

// Renames the file to "<path>.corrupt-<milliseconds since the epoch>", so that the next
// write cannot destroy what may still be rescued. Gives the new path, or none with the
// reason in error.
std::optional<QString> moveAside(const QString& path, QString& error);

// Creates the missing parent folders, then replaces the file atomically (.tmp, fsync,
// rename). Throws quorvane::AtomicWriteException.
void replaceFile(const QString& path, const QByteArray& bytes);

// replaceFile on a worker, in the chain's order: it starts when the store's operation
// before it has finished. Takes its turn synchronously, so call order is disk order.
QCoro::Task<void> replaceInTurn(std::shared_ptr<OperationChain> chain, QString path, QByteArray bytes);

// Compact JSON text as the store files keep it.
QByteArray compact(const quorvane::Json& json);

}  // namespace vantlo::store_file
