#pragma once

#include <QByteArray>
#include <QString>

namespace quorvane {

// atomicWriteFile for a file holding personal data or secrets: the file is 0600, and its
// folder is created, or tightened when it already exists, to 0700. Throws
// AtomicWriteException (atomic_write.h).
void atomicWritePrivateFile(const QString& path, const QByteArray& bytes);
// The same without waiting for the disk (atomicWriteFileSyncingLater): for a file that
// only a crash of the program, not a power loss, must find whole.
void atomicWritePrivateFileSyncingLater(const QString& path, const QByteArray& bytes);

// Creates folder (and its missing parents) and takes every right of others on it away, so
// that only its owner can list or open what is inside: 0700. Throws AtomicWriteException.
void makePrivateFolder(const QString& folder);

}  // namespace quorvane
