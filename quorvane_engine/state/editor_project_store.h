#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/models/editor_project_state.h"
#include "quorvane_engine/utils/duration.h"
#include "quorvane_engine/utils/serial_file_writes.h"

namespace quorvane {

// Keeps the project file "<video>.editor.json" of one recording: loads never fail
// towards the caller, and saves replace the file atomically, one at a time, in the
// order they were issued.
class EditorProjectStore {
public:
    // Writes bytes over a path atomically; throws on failure. Tests inject their own.
    using FileWriter = std::function<void(const QString& path, const QByteArray& bytes)>;
    using Clock = std::function<QDateTime()>;

    explicit EditorProjectStore(QString videoPath);
    EditorProjectStore(QString videoPath, FileWriter writer, Clock clock);

    const QString& videoPath() const { return videoPath_; }
    QString sidecarPath() const { return videoPath_ + QStringLiteral(".editor.json"); }

    // The project of the file, or the seed (the default project when none is given)
    // with one slice over the whole recording when the file gives none. A file that
    // exists but cannot be used is first copied aside as "<file>.corrupt-<UTC time>", so
    // that the next save of the seed cannot destroy the only copy of the user's work; a
    // file past json::projectFileLimits (size or nesting) is such a file. A "<file>.tmp"
    // left by a save that was killed before its rename is removed first.
    QCoro::Task<EditorProjectState> load(Duration recordingDuration,
                                         std::optional<EditorProjectState> seed = std::nullopt) const;

    // What the last completed load found wrong with an existing project file: unreadable,
    // or written by a newer version; where it was kept aside (empty when that failed) and
    // what the reader said.
    struct LoadProblem {
        enum class Kind { unreadable, newerVersion };
        Kind kind = Kind::unreadable;
        QString keptAside;
        QString error;
    };
    std::optional<LoadProblem> lastLoadProblem() const { return *lastLoadProblem_; }

    // What load would find wrong with the project file, found without changing anything on
    // disk (no copy kept aside, no leftover removed), for callers that refuse a project they
    // cannot use instead of starting afresh. None when the file is absent, blank or usable.
    QCoro::Task<std::optional<LoadProblem>> check(Duration recordingDuration) const;

    // Completes when this write has finished; fails with the write's own error. Written
    // with json::dumpText: bad UTF-8 becomes U+FFFD, a non-finite number is left out (and
    // logged), so no value in the project can make every later save fail.
    QCoro::Task<void> save(const EditorProjectState& project);

    // A project whose timeline has no clips gets one slice from 0 to the duration.
    static EditorProjectState seedSingleSlice(const EditorProjectState& project, Duration recordingDuration);

private:
    QString videoPath_;
    Clock clock_;
    SerialFileWrites writes_;
    // Shared with running loads, which may finish after the store is gone.
    std::shared_ptr<std::optional<LoadProblem>> lastLoadProblem_ = std::make_shared<std::optional<LoadProblem>>();
};

}  // namespace quorvane
