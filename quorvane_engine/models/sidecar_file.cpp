/*
 * Passes sidecar writes to the atomic writer and rethrows its failures as SidecarFileException
 * with the message kept.
 */
#include "quorvane_engine/models/sidecar_file.h"

#include "quorvane_engine/utils/atomic_write.h"

namespace quorvane::sidecar_file {

void writeAll(const QString& path, const QByteArray& bytes) {
    try {
        atomicWriteFile(path, bytes);
    } catch (const AtomicWriteException& e) {
        throw SidecarFileException(e.what());
    }
}

}  // namespace quorvane::sidecar_file
