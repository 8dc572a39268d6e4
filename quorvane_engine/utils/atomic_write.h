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
void atomicWriteFile(const QString& path, const QByteArray& bytes);

}  // namespace quorvane
