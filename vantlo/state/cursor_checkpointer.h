#pragma once

#include <QFile>
#include <QString>
#include <QTimer>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/models/cursor_position.h"

namespace vantlo {

class FileSystemException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes the cursor samples of a running capture beside the movie ("<video>.cursor.ndjson",
// one compact JSON object a line), in batches: at 256 pending lines, every 5 seconds and
// at stop. A crash of the application loses at most the pending batch.
class CursorCheckpointer {
public:
    static constexpr std::size_t batchLines = 256;
    static constexpr int flushIntervalMs = 5000;

    explicit CursorCheckpointer(QString path);
    ~CursorCheckpointer();
    CursorCheckpointer(const CursorCheckpointer&) = delete;
    CursorCheckpointer& operator=(const CursorCheckpointer&) = delete;

    const QString& path() const { return path_; }
    std::size_t pendingLines() const { return pending_.size(); }

    // Creates missing folders, truncates or creates the file, starts the flush timer;
    // throws FileSystemException.
    QCoro::Task<void> start();
    // Before start or after stop the line stays pending. Throws FileSystemException when
    // a flush fails; the lines stay pending for the next flush.
    void add(const quorvane::CursorPosition& sample);
    // Final flush, then close.
    QCoro::Task<void> stop();

    // The samples in file order; lines that cannot be read are skipped. A missing file
    // is empty; a file that cannot be read throws FileSystemException.
    static QCoro::Task<std::vector<quorvane::CursorPosition>> readAll(QString path);
    static std::string encode(const quorvane::CursorPosition& sample);

private:
    void flushSync();

    QString path_;
    std::unique_ptr<QFile> file_;
    std::vector<std::string> pending_;
    std::unique_ptr<QTimer> timer_;
};

}  // namespace vantlo
