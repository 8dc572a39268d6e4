#include "quorvane_engine/models/sidecar_file.h"

#include <QFile>

#include "quorvane_engine/utils/atomic_write.h"

namespace quorvane::sidecar_file {

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw SidecarFileException("Cannot open file " + path.toStdString() + ": " + file.errorString().toStdString());
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw SidecarFileException("Cannot read file " + path.toStdString() + ": " + file.errorString().toStdString());
    }
    return bytes;
}

void writeAll(const QString& path, const QByteArray& bytes) {
    try {
        atomicWriteFile(path, bytes);
    } catch (const AtomicWriteException& e) {
        throw SidecarFileException(e.what());
    }
}

}  // namespace quorvane::sidecar_file
