#pragma once

#include <QByteArray>
#include <QString>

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

// Removes "<path>.tmp" when no write holds it: the remains of a write that was killed
// before its rename, up to a whole file's size. Returns whether one was removed. Never
// throws; a live write in this or another process is left alone.
bool removeStaleTemporary(const QString& path);

}  // namespace quorvane
