#include "quorvane_engine/state/editor_project_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <utility>

#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/models/json_tree_limits.h"
#include "quorvane_engine/models/editor_project_migration.h"
#include "quorvane_engine/models/json_write.h"
#include "quorvane_engine/models/sidecar_io.h"
#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/atomic_write.h"

namespace quorvane {

namespace {

// What the worker found in the project file.
struct LoadOutcome {
    enum class Kind { absent, blank, decoded, unusable } kind = Kind::absent;
    std::optional<EditorProjectState> project;
    QString error;
    QString keptAside;      // where an unusable file was copied, when it was
    QString keepAsideError;  // why copying it aside failed, when it did
    bool removedStaleTemporary = false;
    bool newerVersion = false;
};

// Whether two files hold the same bytes, compared in chunks: a file past the size limit
// may be far too large to hold in memory.
bool sameContent(const QString& a, const QString& b) {
    QFile fa(a);
    QFile fb(b);
    if (fa.size() != fb.size() || !fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly)) {
        return false;
    }
    constexpr qint64 chunk = 1 << 20;
    while (!fa.atEnd()) {
        const QByteArray x = fa.read(chunk);
        if (x.isEmpty() || x != fb.read(x.size())) {
            return false;
        }
    }
    return true;
}

// Copies an unusable project file to "<file>.corrupt-<UTC time>", never over an existing
// file, and not at all when an earlier copy already holds the same bytes (a file read
// again and again, e.g. for thumbnails, must not fill the folder).
QString keepAside(const QString& path, const QDateTime& nowUtc, QString* failure) {
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        *failure = source.errorString();
        return {};
    }
    source.close();
    const QFileInfo info(path);
    const QString prefix = info.fileName() + QStringLiteral(".corrupt-");
    const QDir dir = info.absoluteDir();
    for (const QString& name : dir.entryList({prefix + QStringLiteral("*")}, QDir::Files)) {
        if (sameContent(path, dir.filePath(name))) {
            return dir.filePath(name);
        }
    }
    const QString stamp = nowUtc.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString base = path + QStringLiteral(".corrupt-") + stamp;
    for (int n = 1; n < 1000; ++n) {
        const QString target = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
        if (QFileInfo::exists(target)) {
            continue;
        }
        // QFile::copy never replaces an existing file.
        if (QFile::copy(path, target)) {
            return target;
        }
    }
    *failure = QStringLiteral("no free name next to ") + base;
    return {};
}

// What the project file holds, changing nothing on disk.
LoadOutcome classifyProjectFile(const QString& path, Duration recordingDuration) {
    LoadOutcome outcome;
    if (!QFileInfo::exists(path)) {
        return outcome;
    }
    try {
        Json document;
        {
            // The text goes before the project is built from its tree: the two never
            // share the memory with it.
            const auto& limits = json::projectFileLimits;
            const QByteArray text = sidecar_io::readFile(path, limits.maxBytes);
            if (text.trimmed().isEmpty()) {
                outcome.kind = LoadOutcome::Kind::blank;
                return outcome;
            }
            document = json::parseLimited(std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                                          limits, "EditorProjectStore", json::projectTreeLimits);
        }
        if (!document.is_object()) {
            throw std::runtime_error("the project file is not a JSON object");
        }
        const auto version = storedEditorProjectSchemaVersion(document);
        if (version && *version > EditorProjectState::currentSchemaVersion) {
            outcome.newerVersion = true;
        } else if (version != EditorProjectState::currentSchemaVersion) {
            // Migrated here, where the tree can be handed over: a copy of a large older
            // project would double what the load takes.
            document = migrateEditorProjectJson(std::move(document), recordingDuration);
        }
        outcome.project = EditorProjectState::fromJson(document, recordingDuration);
        json::release(document);
        outcome.kind = LoadOutcome::Kind::decoded;
        return outcome;
    } catch (...) {
        outcome.kind = LoadOutcome::Kind::unusable;
        outcome.error = describeException(std::current_exception());
    }
    return outcome;
}

LoadOutcome readProjectFile(const QString& path, Duration recordingDuration, const QDateTime& nowUtc) {
    // What a save killed before its rename left behind (up to a whole project's size).
    const bool removedStaleTemporary = removeStaleTemporary(path);
    LoadOutcome outcome = classifyProjectFile(path, recordingDuration);
    outcome.removedStaleTemporary = removedStaleTemporary;
    if (outcome.kind == LoadOutcome::Kind::unusable) {
        outcome.keptAside = keepAside(path, nowUtc, &outcome.keepAsideError);
    }
    return outcome;
}

EditorProjectStore::LoadProblem problemOf(const LoadOutcome& outcome) {
    using LoadProblem = EditorProjectStore::LoadProblem;
    return LoadProblem{outcome.newerVersion ? LoadProblem::Kind::newerVersion : LoadProblem::Kind::unreadable,
                       outcome.keptAside, outcome.error};
}

}  // namespace

EditorProjectStore::EditorProjectStore(QString videoPath)
    : EditorProjectStore(std::move(videoPath), atomicWriteFile, [] { return QDateTime::currentDateTimeUtc(); }) {}

EditorProjectStore::EditorProjectStore(QString videoPath, FileWriter writer, Clock clock)
    : videoPath_(std::move(videoPath)),
      clock_(std::move(clock)),
      writes_(std::move(writer)) {}

EditorProjectState EditorProjectStore::seedSingleSlice(const EditorProjectState& project, Duration recordingDuration) {
    if (!project.timeline().clips().empty()) {
        return project;
    }
    const Duration end = std::max(recordingDuration, Duration(0));
    return project.copyWith({.timeline = project.timeline().copyWith({.clips = std::vector{ClipSlice(Duration(0), end)}})});
}

QCoro::Task<EditorProjectState> EditorProjectStore::load(Duration recordingDuration,
                                                         std::optional<EditorProjectState> seed) const {
    // Everything the coroutine needs is copied before it first suspends: the store may
    // be gone by the time the worker finishes.
    const QString path = sidecarPath();
    const QDateTime now = clock_();
    const EditorProjectState base = seed ? std::move(*seed) : EditorProjectState::defaults();
    const std::shared_ptr<std::optional<LoadProblem>> problem = lastLoadProblem_;

    // A named future, not a temporary inside the co_await: g++ 12 may destroy such
    // temporaries twice, releasing the shared string data of path.
    QFuture<LoadOutcome> reading =
        QtConcurrent::run([path, recordingDuration, now] { return readProjectFile(path, recordingDuration, now); });
    LoadOutcome outcome = co_await reading;
    problem->reset();
    if (outcome.removedStaleTemporary) {
        AppLogger::zone(LogZone::ui)
            .info(QStringLiteral("EditorProjectStore: removed the remains of an interrupted save, %1.tmp").arg(path));
    }

    switch (outcome.kind) {
    case LoadOutcome::Kind::decoded:
        co_return std::move(*outcome.project);
    case LoadOutcome::Kind::unusable: {
        *problem = problemOf(outcome);
        const ZoneLogger& log = AppLogger::zone(LogZone::ui);
        log.warning(QStringLiteral("EditorProjectStore: failed to load %1, using defaults").arg(path), outcome.error);
        if (!outcome.keptAside.isEmpty()) {
            log.info(QStringLiteral("EditorProjectStore: kept the unreadable project as %1").arg(outcome.keptAside));
        } else {
            log.warning(QStringLiteral("EditorProjectStore: could not keep a copy of %1").arg(path),
                        outcome.keepAsideError);
        }
        break;
    }
    case LoadOutcome::Kind::absent:
    case LoadOutcome::Kind::blank:
        break;
    }
    co_return seedSingleSlice(base, recordingDuration);
}

QCoro::Task<std::optional<EditorProjectStore::LoadProblem>> EditorProjectStore::check(Duration recordingDuration) const {
    const QString path = sidecarPath();
    QFuture<LoadOutcome> reading =
        QtConcurrent::run([path, recordingDuration] { return classifyProjectFile(path, recordingDuration); });
    const LoadOutcome outcome = co_await reading;
    if (outcome.kind != LoadOutcome::Kind::unusable) {
        co_return std::nullopt;
    }
    co_return problemOf(outcome);
}

QCoro::Task<void> EditorProjectStore::save(const EditorProjectState& project) {
    const QString path = sidecarPath();
    const QString failure = QStringLiteral("EditorProjectStore: save to %1 failed").arg(path);
    QByteArray bytes;
    try {
        json::WriteReport report;
        bytes = QByteArray::fromStdString(json::dumpText(project.toJson(), &report));
        for (const std::string& pointer : report.droppedNumbers) {
            AppLogger::zone(LogZone::ui)
                .warning(QStringLiteral("EditorProjectStore: left out %1 of %2: not a finite number")
                             .arg(QString::fromStdString(pointer), path));
        }
    } catch (const std::exception& e) {
        AppLogger::zone(LogZone::ui).error(failure, QString::fromUtf8(e.what()));
        throw;
    }

    QCoro::Task<void> writing = writes_.write(path, bytes, failure);
    co_await std::move(writing);
}

}  // namespace quorvane
