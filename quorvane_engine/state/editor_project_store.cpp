#include "quorvane_engine/state/editor_project_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <algorithm>

#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/atomic_write.h"

namespace quorvane {

namespace {

QString describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// What the worker found in the project file.
struct LoadOutcome {
    enum class Kind { absent, blank, decoded, unusable } kind = Kind::absent;
    std::optional<EditorProjectState> project;
    QString error;
    QString keptAside;      // where an unusable file was copied, when it was
    QString keepAsideError;  // why copying it aside failed, when it did
};

// Copies an unusable project file to "<file>.corrupt-<UTC time>", never over an existing
// file, and not at all when an earlier copy already holds the same bytes (a file read
// again and again, e.g. for thumbnails, must not fill the folder).
QString keepAside(const QString& path, const QDateTime& nowUtc, QString* failure) {
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        *failure = source.errorString();
        return {};
    }
    const QByteArray bytes = source.readAll();
    source.close();
    const QFileInfo info(path);
    const QString prefix = info.fileName() + QStringLiteral(".corrupt-");
    const QDir dir = info.absoluteDir();
    for (const QString& name : dir.entryList({prefix + QStringLiteral("*")}, QDir::Files)) {
        QFile earlier(dir.filePath(name));
        if (earlier.size() == bytes.size() && earlier.open(QIODevice::ReadOnly) && earlier.readAll() == bytes) {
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

LoadOutcome readProjectFile(const QString& path, Duration recordingDuration, const QDateTime& nowUtc) {
    LoadOutcome outcome;
    if (!QFileInfo::exists(path)) {
        return outcome;
    }
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("cannot read: " + file.errorString().toStdString());
        }
        const QByteArray text = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            throw std::runtime_error("cannot read: " + file.errorString().toStdString());
        }
        if (text.trimmed().isEmpty()) {
            outcome.kind = LoadOutcome::Kind::blank;
            return outcome;
        }
        const Json document = Json::parse(text.constBegin(), text.constEnd());
        if (!document.is_object()) {
            throw std::runtime_error("the project file is not a JSON object");
        }
        outcome.project = EditorProjectState::fromJson(document, recordingDuration);
        outcome.kind = LoadOutcome::Kind::decoded;
        return outcome;
    } catch (...) {
        outcome.kind = LoadOutcome::Kind::unusable;
        outcome.error = describe(std::current_exception());
    }
    outcome.keptAside = keepAside(path, nowUtc, &outcome.keepAsideError);
    return outcome;
}

}  // namespace

EditorProjectStore::EditorProjectStore(QString videoPath)
    : EditorProjectStore(std::move(videoPath), atomicWriteFile, [] { return QDateTime::currentDateTimeUtc(); }) {}

EditorProjectStore::EditorProjectStore(QString videoPath, FileWriter writer, Clock clock)
    : videoPath_(std::move(videoPath)),
      writer_(std::move(writer)),
      clock_(std::move(clock)),
      tail_(QtFuture::makeReadyFuture<std::exception_ptr>(nullptr)) {}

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

    // A named future, not a temporary inside the co_await: g++ 12 may destroy such
    // temporaries twice, releasing the shared string data of path.
    QFuture<LoadOutcome> reading =
        QtConcurrent::run([path, recordingDuration, now] { return readProjectFile(path, recordingDuration, now); });
    LoadOutcome outcome = co_await reading;

    switch (outcome.kind) {
    case LoadOutcome::Kind::decoded:
        co_return std::move(*outcome.project);
    case LoadOutcome::Kind::unusable: {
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

QCoro::Task<void> EditorProjectStore::save(const EditorProjectState& project) {
    const QString path = sidecarPath();
    const QString failure = QStringLiteral("EditorProjectStore: save to %1 failed").arg(path);
    QByteArray bytes;
    try {
        bytes = QByteArray::fromStdString(project.toJson().dump());
    } catch (const std::exception& e) {
        AppLogger::zone(LogZone::ui).error(failure, QString::fromUtf8(e.what()));
        throw;
    }

    // Chained behind the previous write whatever its outcome; the error travels as a
    // value so that the tail never fails the next write.
    const FileWriter writer = writer_;
    QFuture<std::exception_ptr> mine =
        tail_.then(QtFuture::Launch::Async, [writer, path, bytes](QFuture<std::exception_ptr>) -> std::exception_ptr {
            try {
                writer(path, bytes);
                return nullptr;
            } catch (...) {
                // Removed here, before the next queued write can start using the same name.
                const QString tmp = path + QStringLiteral(".tmp");
                if (QFileInfo::exists(tmp)) {
                    QFile::remove(tmp);
                }
                return std::current_exception();
            }
        });
    tail_ = mine;

    const std::exception_ptr error = co_await mine;
    if (error) {
        AppLogger::zone(LogZone::ui).error(failure, describe(error));
        std::rethrow_exception(error);
    }
}

}  // namespace quorvane
