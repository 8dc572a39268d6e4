#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace quorvane {

class AtomicWriteException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes bytes to "<path>.tmp", flushes and fsyncs it, then renames it over path, so a
// crash leaves either the old file or the new one, never half of one. On failure the
// temporary file is removed and AtomicWriteException is thrown; path is untouched.
// Blocking: call it from a worker, not the UI thread, for anything large.
// The temporary file is locked (flock) while it is written, so that
// removeStaleTemporary can tell a live write from one a crash or kill left behind.
void atomicWriteFile(const QString& path, const QByteArray& bytes);

// atomicWriteFile without its waits for the disk: the rename is as atomic, so a crash of
// the program leaves the old file or the new one whole (the system holds the bytes), but a
// power loss before the system writes them back may leave an empty or missing file. For a
// caller that makes the file durable later with syncToDisk and, until then, keeps
// something that recovers from that loss.
void atomicWriteFileSyncingLater(const QString& path, const QByteArray& bytes);

// Makes files durable: fsyncs each of them that exists, then each folder they lie in, so
// that their data and their names are on the disk. A missing file is skipped (it has
// nothing to keep). Every file is tried; then AtomicWriteException names the first that
// failed. Blocking, and as slow as the disk: call it from a worker.
void syncToDisk(const QStringList& paths);

// Removes "<path>.tmp" when no write holds it: the remains of a write that was killed
// before its rename, up to a whole file's size. Returns whether one was removed. Never
// throws; a live write in this or another process is left alone.
bool removeStaleTemporary(const QString& path);

}  // namespace quorvane
