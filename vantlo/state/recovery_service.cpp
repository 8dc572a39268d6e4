/*
 * Finds recordings that were cut off and rebuilds them into complete movies. scan takes the
 * instance lock and sorts the session markers: bad ones are dropped, takes whose stop had nearly
 * ended are completed, and others with a non-empty movie are offered. An offer then goes to
 * recover or to discard, and both check its marker again before touching files. recover builds the
 * new take in a folder of its own and deletes the old files once the result is in the history, so
 * a failure before that leaves the originals in place.
 */
#include "vantlo/state/recovery_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <qcoro/qcoroprocess.h>

#include "quorvane_engine/export/ffmpeg_resolver.h"
#include "quorvane_engine/models/camera_sidecar_meta.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/keystroke_recording.h"
#include "quorvane_engine/models/sidecar_file.h"
#include "quorvane_engine/models/recording_history_entry.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/state/recording_history_store.h"
#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/atomic_write.h"
#include "quorvane_engine/utils/segment_length.h"
#include "quorvane_engine/utils/json_util.h"
#include "vantlo/state/cursor_checkpointer.h"
#include "vantlo/state/disk_sync.h"
#include "vantlo/state/session_marker_store.h"

namespace vantlo {

using quorvane::AppLogger;

namespace {

QString describe(const std::exception& e) { return QString::fromUtf8(e.what()); }

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// What a path names. A symbolic link counts as other, so it is refused wherever a regular file is
// asked for.
enum class Kind { missing, regular, other };

// lstat looks at a link itself instead of following it. Any error of the call reads as missing,
// such as a folder that may not be searched.
Kind kindOf(const QString& path) {
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0) {
        return Kind::missing;
    }
    return S_ISREG(st.st_mode) ? Kind::regular : Kind::other;
}

QString cameraMovie(const QString& v) { return v + QStringLiteral(".camera.mov"); }

// The camera movie's later stretches of a paused take, C.seg1.mov on, as they lie.
QStringList cameraSegmentsOf(const QString& c) {
    QStringList segments;
    // The numbers run from 1 and the first missing one ends the list. A link or a folder under
    // such a name is listed too, which lets markerProblem find and refuse it.
    for (int i = 1;; ++i) {
        const QString s = c + QStringLiteral(".seg%1.mov").arg(i);
        if (kindOf(s) == Kind::missing) {
            break;
        }
        segments << s;
    }
    return segments;
}

// Every file of a capture besides the movie and its segments, named from V.
QStringList derivedFiles(const SessionMarker& m) {
    const QString& v = m.videoPath();
    // These seven are named whether they exist or not: markerProblem accepts a missing file and
    // safeDelete passes over it. The numbered files below are added as far as they are found.
    QStringList files{cameraMovie(v), v + QStringLiteral(".camera.json"), v + QStringLiteral(".start-time"),
                      cameraMovie(v) + QStringLiteral(".start-time"), m.cursorNdjsonPath(),
                      // A stop cut off while joining the stretches leaves its part-written joins.
                      v + QStringLiteral(".joining.mp4"), cameraMovie(v) + QStringLiteral(".joining.mov")};
    // Each later stretch of a paused take has its own start-time file, and the camera's its own movie.
    for (int i = 1;; ++i) {
        const QString s = v + QStringLiteral(".seg%1.mp4.start-time").arg(i);
        if (kindOf(s) == Kind::missing) {
            break;
        }
        files << s;
    }
    for (const QString& s : cameraSegmentsOf(cameraMovie(v))) {
        files << s;
        if (kindOf(s + QStringLiteral(".start-time")) != Kind::missing) {
            files << s + QStringLiteral(".start-time");
        }
    }
    return files;
}

// What a stop writes beside the movie; a stop cut off may have written some of them.
// Deleted with the take's other files, never a reason to refuse a marker.
QStringList stopSidecars(const QString& v) {
    return {quorvane::CursorRecording::sidecarPathFor(v), quorvane::KeystrokeRecording::sidecarPathFor(v),
            quorvane::RecordingMetadata::sidecarPath(v)};
}

// One entry of ffmpeg's concat list: the path single-quoted, a quote inside closed,
// escaped and reopened. With the picture's length known, the next file starts where this
// one's picture ends and the sound is cut there too, so both streams of every stretch
// start together. Its packets are kept up to `outpoint` (default: its length): less than its
// length leaves room for the next file's sound priming.
QString concatLine(const QString& path, std::optional<double> seconds = std::nullopt,
                   std::optional<double> outpoint = std::nullopt) {
    QString escaped = path;
    // /a/it's.mp4 is written as '/a/it'\''s.mp4', because inside single quotes ffmpeg knows no
    // escape.
    escaped.replace(QLatin1String("'"), QLatin1String("'\\''"));
    QString line = QStringLiteral("file '%1'\n").arg(escaped);
    // Without a length neither line is written, and ffmpeg goes by what the file itself says.
    if (seconds) {
        line += QStringLiteral("duration %1\noutpoint %2\n")
                    .arg(*seconds, 0, 'f', 6)
                    .arg(outpoint.value_or(*seconds), 0, 'f', 6);
    }
    return line;
}

std::optional<double> readSeconds(const QString& path) {
    if (kindOf(path) != Kind::regular) {
        return std::nullopt;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    bool ok = false;
    const double v = QString::fromUtf8(f.read(256)).trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? std::optional(v) : std::nullopt;
}

// The picture's size alone: read from the movie's header, nothing decoded.
QStringList sizeArguments(const QString& path) {
    return {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
            QStringLiteral("-show_entries"), QStringLiteral("stream=width,height"), QStringLiteral("-of"),
            QStringLiteral("json"), path};
}

// The marker with the size its movie was recorded at: the marker is written with the
// size asked for (the capture may record the screen's or the area's own). Unchanged when
// the movie does not tell.
QCoro::Task<SessionMarker> withRecordedSize(ProcessRunner runner, SessionMarker marker) {
    ProcessOutcome outcome;
    try {
        ProcessRequest request;
        request.program = quorvane::Ffmpeg::resolveProbe();
        request.arguments = sizeArguments(marker.videoPath());
        outcome = co_await runner(std::move(request));
    } catch (...) {
        co_return marker;
    }
    const QByteArray bytes = outcome.out.toUtf8();
    const quorvane::Json json = quorvane::Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    // The tests guard one another from left to right: on a const Json, [] with a missing key is
    // undefined, and so is element 0 of an empty array. Text that did not parse is not an object
    // and ends here as well.
    if (outcome.exitCode != 0 || !json.is_object() || !json.contains("streams") || !json["streams"].is_array() ||
        json["streams"].empty() || !json["streams"][0].is_object()) {
        co_return marker;
    }
    const auto& stream = json["streams"][0];
    // Gives 0 for a missing or non-integer entry, which the test below turns into an unchanged
    // marker.
    const auto dimension = [&](const char* key) {
        return stream.contains(key) && stream[key].is_number_integer() ? stream[key].get<int>() : 0;
    };
    const int width = dimension("width");
    const int height = dimension("height");
    if (width < 1 || height < 1) {
        co_return marker;
    }
    // Built anew, field by field. A field added to the marker has to be named here too, or the
    // offer would carry that field's default.
    co_return SessionMarker({.id = marker.id(),
                             .videoPath = marker.videoPath(),
                             .cursorNdjsonPath = marker.cursorNdjsonPath(),
                             .startedAt = marker.startedAt(),
                             .width = width,
                             .height = height,
                             .fps = marker.fps(),
                             .isDeviceCapture = marker.isDeviceCapture(),
                             .cameraDeviceLabel = marker.cameraDeviceLabel()});
}

// -count_frames makes ffprobe decode the streams to fill nb_read_frames, so on a long take this
// costs far more than sizeArguments, which asks for header values.
QStringList probeArguments(const QString& path) {
    return {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
            QStringLiteral("stream=codec_type,width,height,nb_read_frames"), QStringLiteral("-count_frames"),
            QStringLiteral("-of"), QStringLiteral("json"), path};
}

// Takes the picture alone and copies it without re-encoding; sound in the camera file is left
// behind.
QStringList cameraArguments(const QString& camera, const QString& output) {
    return {QStringLiteral("-y"), QStringLiteral("-i"), camera, QStringLiteral("-map"), QStringLiteral("0:v"),
            QStringLiteral("-c"), QStringLiteral("copy"), output};
}

QStringList durationArguments(const QString& path) {
    return {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
            QStringLiteral("format=duration"), QStringLiteral("-of"),
            QStringLiteral("default=nokey=1:noprint_wrappers=1"), path};
}

// Runs one program while the calling thread stays free: the coroutine is suspended during start
// and run. A program that cannot be started throws ProcessStartException, but one that starts and
// then fails comes back as a normal outcome. Callers therefore need both a catch and a look at
// exitCode.
QCoro::Task<ProcessOutcome> runWithQProcess(ProcessRequest request) {
    if (request.runInShell) {
        throw ProcessStartException("programs are never run through a shell");
    }
    QProcess process;
    if (!request.workingDirectory.isEmpty()) {
        process.setWorkingDirectory(request.workingDirectory);
    }
    if (!request.includeParentEnvironment) {
        process.setProcessEnvironment(QProcessEnvironment());
    }
    auto p = qCoro(process);
    if (!co_await p.start(request.program, request.arguments)) {
        throw ProcessStartException((request.program + QStringLiteral(": ") + process.errorString()).toStdString());
    }
    // -1 sets no time limit, since copying a long movie may outlast any fixed one.
    co_await p.waitForFinished(std::chrono::milliseconds(-1));
    ProcessOutcome outcome;
    // After a crash exitCode() means nothing; -1 makes the callers' tests for a non-zero code
    // treat it as a failure.
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    outcome.err = QString::fromLocal8Bit(process.readAllStandardError());
    co_return outcome;
}

}  // namespace

ProcessRunner systemProcessRunner() { return runWithQProcess; }

// The "Recovered-" folder one recover made, held open so that clean-up removes exactly
// that folder, even when its name came to mean something else meanwhile.
class RecoveryService::WorkFolder {
public:
    explicit WorkFolder(const QString& parent) {
        // Up to 16 random names of 16 hex digits are tried. mkdir refuses a name that is taken
        // instead of reusing it, so an older folder is not taken over. EEXIST alone is worth
        // another try; a missing permission or a full disk would fail the same way again, so it
        // throws.
        for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
            const QString name = QStringLiteral("Recovered-%1").arg(QRandomGenerator::system()->generate64(), 16, 16,
                                                                     QLatin1Char('0'));
            const QString path = QDir(parent).filePath(name);
            if (::mkdir(native(path).constData(), 0755) != 0) {
                if (errno == EEXIST) {
                    continue;
                }
                throw std::runtime_error("Cannot create the recovery folder: " + std::string(std::strerror(errno)));
            }
            // O_DIRECTORY and O_NOFOLLOW make the open fail if a file or a link has taken the
            // folder's place since the mkdir.
            fd_ = ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd_ < 0) {
                throw std::runtime_error("Cannot open the recovery folder: " + std::string(std::strerror(errno)));
            }
            struct stat st {};
            ::fstat(fd_, &st);
            // Device and inode identify the folder whatever it is called later; removeAll compares
            // them before it removes anything by name.
            dev_ = st.st_dev;
            ino_ = st.st_ino;
            path_ = path;
        }
        if (fd_ < 0) {
            throw std::runtime_error("Cannot create the recovery folder");
        }
    }
    ~WorkFolder() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same handle a second time.
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const QString& path() const { return path_; }

    // Empties the folder through its handle, then removes it if its name still names it.
    void removeAll() {
        // closedir also closes the handle that fdopendir was given. Listing through a duplicate
        // keeps fd_ open for the deletions that follow.
        const int listFd = ::dup(fd_);
        if (DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr) {
            // Names are collected first and deleted afterwards, because POSIX leaves open what
            // readdir returns for entries removed while it is reading.
            std::vector<std::string> names;
            while (dirent* e = ::readdir(dir)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") {
                    names.push_back(name);
                }
            }
            ::closedir(dir);
            // Deleting relative to fd_ reaches the right folder even after a rename. Flag 0
            // removes files but not subfolders; a subfolder would make the rmdir below fail and
            // leave the folder standing.
            for (const auto& name : names) {
                ::unlinkat(fd_, name.c_str(), 0);
            }
        } else if (listFd >= 0) {
            ::close(listFd);
        }
        struct stat st {};
        if (::lstat(native(path_).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == dev_ &&
            st.st_ino == ino_) {
            ::rmdir(native(path_).constData());
        }
    }

private:
    // -1 until the folder is open; the retry loop and the destructor both go by it.
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    QString path_;
};

// An empty runner or history is replaced by a default, so neither is tested later. The marker
// store has no default and must be given. The lock is not taken here but in the first scan.
RecoveryService::RecoveryService(std::shared_ptr<SessionMarkerStore> markerStore, ProcessRunner runner,
                                 QString lockFolder, std::shared_ptr<quorvane::RecordingHistoryStore> history)
    : markers_(std::move(markerStore)),
      runner_(runner ? std::move(runner) : systemProcessRunner()),
      lockFolder_(std::move(lockFolder)),
      history_(history ? std::move(history) : std::make_shared<quorvane::RecordingHistoryStore>()) {}

RecoveryService::~RecoveryService() = default;

// Tells why a marker must not be acted on, or nullopt when it may be. A marker's paths decide what
// is read and deleted, so scan, recover and discard ask this before they act on one. The checks go
// from the text of the path to the disk: files derived from the movie's name are looked up after
// the name itself has passed. A missing file is no problem, but a link or a folder in a file's
// place is.
std::optional<QString> RecoveryService::markerProblem(const SessionMarker& m) {
    const QString& v = m.videoPath();
    if (v.isEmpty() || !QDir::isAbsolutePath(v) || QDir::cleanPath(v) != v) {
        return QStringLiteral("its movie path is not absolute and clean");
    }
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,19}$"));
    const QFileInfo info(v);
    // Ties the name to the id: a marker with id 42 fits recording_42.mp4 and no other file name.
    if (!digits.match(m.id()).hasMatch() || info.fileName() != QStringLiteral("recording_%1.mp4").arg(m.id())) {
        return QStringLiteral("its movie is not named after its id");
    }
    if (m.cursorNdjsonPath() != v + QStringLiteral(".cursor.ndjson")) {
        return QStringLiteral("its cursor checkpoint does not lie beside its movie");
    }
    const QString folder = info.path();
    // canonicalFilePath resolves links anywhere in the path, so a linked parent folder is found as
    // well. A folder that is gone has an empty canonical path and would be blamed wrongly, hence
    // the test for its existence.
    if (QFileInfo::exists(folder) && QFileInfo(folder).canonicalFilePath() != folder) {
        return QStringLiteral("its folder is reached through a link");
    }
    if (kindOf(v) == Kind::other) {
        return QStringLiteral("its movie is not a regular file");
    }
    QStringList files = derivedFiles(m);
    files += segmentsOf(v);
    for (const QString& f : files) {
        if (kindOf(f) == Kind::other) {
            return QStringLiteral("%1 is not a regular file").arg(QFileInfo(f).fileName());
        }
    }
    return std::nullopt;
}

// The later stretches of the screen movie, V.seg1.mp4 on, with the same numbering rule as the
// camera's. V itself is not in the list, so an empty list means a take in one file.
QStringList RecoveryService::segmentsOf(const QString& videoPath) {
    QStringList segments;
    for (int i = 1;; ++i) {
        const QString s = videoPath + QStringLiteral(".seg%1.mp4").arg(i);
        if (kindOf(s) == Kind::missing) {
            break;
        }
        segments << s;
    }
    return segments;
}

// Deletes one file of a take. A path outside the movie's folder is refused, and so is anything but
// a regular file. Refusals and failed deletions are logged and not thrown, so the callers' loops
// go on to the next file. A missing file is passed over silently, because the lists name files
// that a take need not have.
void RecoveryService::safeDelete(const QString& videoPath, const QString& path) {
    if (QFileInfo(path).path() != QFileInfo(videoPath).path()) {
        AppLogger::platform().warning(QStringLiteral("Failed to delete ") + path + QStringLiteral(": not beside the movie"));
        return;
    }
    switch (kindOf(path)) {
        case Kind::missing:
            return;
        case Kind::other:
            AppLogger::platform().warning(QStringLiteral("Failed to delete ") + path +
                                          QStringLiteral(": not a regular file"));
            return;
        case Kind::regular:
            if (::unlink(native(path).constData()) != 0) {
                AppLogger::platform().warning(QStringLiteral("Failed to delete ") + path + QStringLiteral(": ") +
                                              QString::fromLocal8Bit(std::strerror(errno)));
            }
    }
}

QCoro::Task<std::vector<RecoveryCandidate>> RecoveryService::scan() {
    // Taken by the first scan that succeeds and kept in lock_. A later scan by the same object
    // must skip this, since a second QLockFile on the same path would find it locked.
    if (!lock_) {
        QDir().mkpath(lockFolder_);
        auto lock = std::make_unique<QLockFile>(QDir(lockFolder_).filePath(QStringLiteral("recording_sessions.lock")));
        // Held for the life of this instance: a second one must not offer, or delete, a
        // take the first is still recording. A dead holder's lock is taken over.
        lock->setStaleLockTime(0);
        // Waits 0 ms, so a held lock gives an empty result at once. lock_ then stays null, and a
        // later scan tries again.
        if (!lock->tryLock(0)) {
            AppLogger::platform().info(QStringLiteral("Another instance is running; interrupted recordings are left to it"));
            co_return {};
        }
        lock_ = std::move(lock);
    }
    std::vector<RecoveryCandidate> candidates;
    // An exception anywhere in the loop gives up the offers gathered so far and returns none. The
    // markers not yet removed are still in the store for another scan.
    try {
        const std::vector<SessionMarker> markers = co_await markers_->load();
        for (const SessionMarker& m : markers) {
            // The order of the tests counts. markerProblem comes first because the others open
            // files by the marker's paths. The test for a finished take comes before the offer, or
            // a complete take could be rebuilt and its originals deleted.
            if (const auto problem = markerProblem(m)) {
                // The marker goes but no file does: its paths did not pass, so nothing they name
                // may be deleted.
                AppLogger::platform().warning(QStringLiteral("Session marker %1 dropped: %2").arg(m.id(), *problem));
                { QString id = m.id(); co_await markers_->remove(std::move(id)); }
                continue;
            }
            if (co_await isFinishedTake(m)) {
                co_await completeFinishedTake(m);
                continue;
            }
            const QFileInfo movie(m.videoPath());
            if (kindOf(m.videoPath()) == Kind::regular && movie.size() > 0) {
                SessionMarker offered = co_await withRecordedSize(runner_, m);
                candidates.push_back(RecoveryCandidate{std::move(offered)});
            } else {
                { QString id = m.id(); co_await markers_->remove(std::move(id)); }
            }
        }
    } catch (const std::exception& e) {
        AppLogger::platform().error(QStringLiteral("Scanning for interrupted recordings failed"), describe(e));
        co_return {};
    }
    co_return candidates;
}

// A clean stop writes the metadata file after every other file of the take, and removes
// the marker once they are all on the disk. So a marker whose take has its metadata is
// one whose stop ended in that last step: unless a power loss took what had not reached
// the disk yet. That leaves empty files, or a movie that does not open; such a take is
// no finished one and is offered as any cut-off take is.
QCoro::Task<bool> RecoveryService::isFinishedTake(const SessionMarker& markerRef) {
    // The copy lives in the coroutine's frame, while the object behind the reference may be gone
    // after a suspension. The other coroutines here that take a marker by reference start the same
    // way.
    const SessionMarker m = markerRef;
    const QString v = m.videoPath();
    const QString metadata = quorvane::RecordingMetadata::sidecarPath(v);
    const auto nonEmptyFile = [](const QString& path) { return kindOf(path) == Kind::regular && QFileInfo(path).size() > 0; };
    if (!nonEmptyFile(v) || !nonEmptyFile(metadata)) {
        co_return false;
    }
    const QString cursor = quorvane::CursorRecording::sidecarPathFor(v);
    // A take need not have these three, so a missing one is fine. One that exists but is empty, or
    // is not a regular file, means the take is not whole.
    for (const QString& sidecar : {cursor, quorvane::KeystrokeRecording::sidecarPathFor(v),
                                   quorvane::CameraSidecarMeta::sidecarPath(v)}) {
        if (kindOf(sidecar) != Kind::missing && !nonEmptyFile(sidecar)) {
            co_return false;
        }
    }
    // Pointer samples were checkpointed, so the stop wrote them beside the movie.
    if (!m.isDeviceCapture() && nonEmptyFile(m.cursorNdjsonPath()) && kindOf(cursor) == Kind::missing) {
        co_return false;
    }
    bool readable = true;
    try {
        // Called for its exception alone; completeFinishedTake loads the metadata again when it
        // needs the values.
        co_await quorvane::RecordingMetadata::loadForVideo(v);
    } catch (...) {
        readable = false;
    }
    if (!readable) {
        co_return false;
    }
    // The movie's header, nothing decoded.
    const std::optional<quorvane::Json> json = co_await probeStreamList(sizeArguments(v));
    // A streams array may be present and still be empty, when the movie has no picture; the second
    // test catches that.
    co_return json && !(*json)["streams"].empty();
}

// Does what the cut-off stop had left to do: sync the files, list the take in the history, delete
// the cursor checkpoint, remove the marker. The marker goes last because it is what leads a later
// scan back here: if this run is cut off too, the steps are made again from the start.
QCoro::Task<void> RecoveryService::completeFinishedTake(const SessionMarker& markerRef) {
    const SessionMarker m = markerRef;
    const QString v = m.videoPath();
    AppLogger::platform().info(QStringLiteral("Session marker %1: the take was finished; completing its clean-up").arg(m.id()));
    QStringList files{v, cameraMovie(v), quorvane::CursorRecording::sidecarPathFor(v),
                      quorvane::KeystrokeRecording::sidecarPathFor(v), quorvane::CameraSidecarMeta::sidecarPath(v),
                      quorvane::RecordingMetadata::sidecarPath(v)};
    std::optional<QString> failure;
    try {
        co_await syncToDiskInWorker(files);
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    if (failure) {
        // The marker stays until the take is on the disk: the next start tries again.
        AppLogger::platform().warning(QStringLiteral("Could not sync the finished take ") + v, *failure);
        co_return;
    }
    try {
        const auto metadata = co_await quorvane::RecordingMetadata::loadForVideo(v);
        const std::vector<quorvane::RecordingHistoryEntry> listed = co_await history_->load();
        // An earlier run may have listed the take and ended before its marker was removed. The
        // search by path keeps the take from being listed twice.
        const bool known = std::any_of(listed.begin(), listed.end(), [&](const quorvane::RecordingHistoryEntry& e) {
            return e.videoPath() == v.toStdString();
        });
        if (!known) {
            quorvane::RecordingHistoryEntry entry(v.toStdString(), metadata.recordedAt(), metadata.widthPx(),
                                                  metadata.heightPx(), metadata.fps());
            co_await history_->append(std::move(entry));
        }
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    // A take that could not be listed is still cleaned up: the sync has succeeded, so its files no
    // longer depend on the marker.
    if (failure) {
        AppLogger::platform().warning(QStringLiteral("Could not list the finished take ") + v +
                                          QStringLiteral(" in the history"),
                                      *failure);
    }
    safeDelete(v, m.cursorNdjsonPath());
    QString id = m.id();
    co_await markers_->remove(std::move(id));
}

// Runs ffprobe and returns its JSON, checked to be an object with a streams array, so that callers
// can use that key without testing it. A program that does not start, a non-zero exit code and
// malformed text all give nullopt. Nothing is logged here; what a failure means is left to the
// caller.
QCoro::Task<std::optional<quorvane::Json>> RecoveryService::probeStreamList(QStringList arguments) {
    ProcessOutcome outcome;
    try {
        ProcessRequest request;
        request.program = quorvane::Ffmpeg::resolveProbe();
        request.arguments = std::move(arguments);
        outcome = co_await runner_(std::move(request));
    } catch (...) {
        co_return std::nullopt;
    }
    if (outcome.exitCode != 0) {
        co_return std::nullopt;
    }
    const QByteArray bytes = outcome.out.toUtf8();
    quorvane::Json json = quorvane::Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("streams") || !json["streams"].is_array()) {
        co_return std::nullopt;
    }
    co_return json;
}

// Counts the audio and video streams of a file and takes frame count and size from the first video
// stream. Without a video stream the result is nullopt, so a summary stands for at least one
// picture stream. rebuild compares the counts from before and after the re-mux.
QCoro::Task<std::optional<RecoveryService::StreamSummary>> RecoveryService::probeStreams(QString path) {
    const std::optional<quorvane::Json> probed = co_await probeStreamList(probeArguments(path));
    if (!probed) {
        co_return std::nullopt;
    }
    const quorvane::Json& json = *probed;
    StreamSummary summary;
    bool firstVideo = true;
    for (const auto& stream : json["streams"]) {
        if (!stream.is_object() || !stream.contains("codec_type") || !stream["codec_type"].is_string()) {
            continue;
        }
        const std::string type = stream["codec_type"].get<std::string>();
        if (type == "audio") {
            ++summary.audio;
        } else if (type == "video") {
            ++summary.video;
            if (firstVideo) {
                firstVideo = false;
                if (stream.contains("nb_read_frames")) {
                    const auto& f = stream["nb_read_frames"];
                    bool ok = false;
                    // ffprobe gives the count as text: "300" becomes 300, while "N/A" leaves ok
                    // false and counts as 0. A plain JSON integer is taken as well, and the comma
                    // expression is what sets ok in that case.
                    const qint64 n = f.is_string() ? QString::fromStdString(f.get<std::string>()).toLongLong(&ok)
                                                   : (f.is_number_integer() ? (ok = true, f.get<qint64>()) : 0);
                    summary.frames = ok ? n : 0;
                }
                if (stream.contains("width") && stream["width"].is_number()) {
                    summary.width = static_cast<int>(std::trunc(stream["width"].get<double>()));
                }
                if (stream.contains("height") && stream["height"].is_number()) {
                    summary.height = static_cast<int>(std::trunc(stream["height"].get<double>()));
                }
            }
        }
    }
    if (summary.video < 1) {
        co_return std::nullopt;
    }
    co_return summary;
}

// Wraps rebuild with the handling of its work folder. nullopt means that the take was not
// recovered; an exception is passed on after the clean-up. The marker is checked anew because
// files may have changed while the offer was waiting for an answer.
QCoro::Task<std::optional<QString>> RecoveryService::recover(RecoveryCandidate candidate,
                                                             quorvane::RecordingHistoryStore& history) {
    const SessionMarker marker = candidate.marker;
    if (const auto problem = markerProblem(marker)) {
        AppLogger::platform().warning(QStringLiteral("Session marker %1 dropped: %2").arg(marker.id(), *problem));
        { QString id = marker.id(); co_await markers_->remove(std::move(id)); }
        co_return std::nullopt;
    }
    // Made in the movie's own folder. After a success it stays, and holds the recovered movie with
    // its sidecars.
    auto folder = std::make_unique<WorkFolder>(QFileInfo(marker.videoPath()).path());
    std::optional<QString> result;
    // The exception is kept and thrown again further down, so that one removal serves both ways of
    // failing, a throw and an empty result.
    std::exception_ptr failure;
    try {
        result = co_await rebuild(marker, history, folder->path());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure || !result) {
        folder->removeAll();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return result;
}

// Builds the recovered take in `folder`: re-mux the screen movie, compare its streams, copy the
// camera, measure the length, write cursor and metadata, copy the keystrokes, list the take,
// delete the sources. A required step that fails returns nullopt or throws, and the sources have
// not been touched by then. Keystrokes are not required: if they cannot be copied, that is logged
// and the recovery goes on.
QCoro::Task<std::optional<QString>> RecoveryService::rebuild(const SessionMarker& markerRef,
                                                             quorvane::RecordingHistoryStore& history,
                                                             const QString& folder) {
    const SessionMarker marker = markerRef;
    const QString v = marker.videoPath();
    const QString c = cameraMovie(v);
    // recording_42.mp4 becomes recording_42.recovered.mp4, and the names of the new sidecars are
    // made from that.
    const QString r = QDir(folder).filePath(QFileInfo(v).completeBaseName() + QStringLiteral(".recovered.mp4"));
    const QString rCamera = r + QStringLiteral(".camera.mov");

    // Probes the first file alone, for a paused take too. Its stream counts are what the result
    // has to match, and a movie that cannot be read ends the recovery before ffmpeg is started.
    const auto source = co_await probeStreams(v);
    if (!source) {
        co_return std::nullopt;
    }

    // A take paused and resumed left one file per stretch: they are read as one.
    const QStringList segments = segmentsOf(v);
    // The picture length of each stretch, where measured: the camera's stretches are joined against them.
    std::vector<std::optional<double>> screenSeconds;
    QStringList arguments{QStringLiteral("-y")};
    QString list;
    // The first joined stretch's sound priming: the concat input starts each stretch where its
    // sound does, and the output is moved back by it so that the pictures start at zero.
    std::int64_t primingMicros = 0;
    if (segments.isEmpty()) {
        // The sound's priming stays before the first picture, where the movie's edit list
        // skips it: without -copyts ffmpeg would start the movie at it and move every picture
        // that much later than the cursor's times.
        arguments << QStringLiteral("-copyts") << QStringLiteral("-i") << v;
    } else {
        list = QDir(folder).filePath(QStringLiteral("segments.txt"));
        QFile file(list);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            AppLogger::platform().warning(QStringLiteral("Recovery re-mux failed: ") + file.errorString());
            co_return std::nullopt;
        }
        QStringList files{v};
        files += segments;
        struct Entry {
            QString path;
            std::optional<double> seconds;
            std::optional<double> pictureSeconds;
            std::optional<double> endSeconds;
        };
        std::vector<Entry> entries;
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QString& f = files[i];
            // Each stretch is placed as the recording's own join places it: up to the end of
            // the sound packet running over its last picture, the last one to its last picture.
            std::optional<double> seconds;
            std::optional<double> pictureSeconds;
            std::optional<double> endSeconds;
            std::int64_t priming = 0;
            try {
                ProcessRequest request;
                request.program = quorvane::Ffmpeg::resolveProbe();
                request.arguments = quorvane::segmentProbeArguments(f);
                const ProcessOutcome probe = co_await runner_(std::move(request));
                if (probe.exitCode == 0) {
                    const quorvane::SegmentLength length = quorvane::segmentLength(probe.out);
                    // Pictures without a length mean that the measurement failed: the three values
                    // stay empty and the stretch is joined by its file's own length. A stretch
                    // without any picture is a valid answer, though, and its values let the test
                    // below leave it out.
                    if (length.pictures == 0 || length.pictureMicros > 0) {
                        seconds = static_cast<double>(length.joinMicros) / 1e6;
                        pictureSeconds = static_cast<double>(length.pictureMicros) / 1e6;
                        endSeconds = static_cast<double>(length.endMicros) / 1e6;
                        priming = length.primingMicros;
                    }
                }
            } catch (const std::exception& e) {
                AppLogger::platform().warning(QStringLiteral("Recovery could not measure a segment"), describe(e));
            }
            // Pushed ahead of the two skips, so that index k still means the k-th file when a
            // stretch is left out. The camera's join looks the lengths up by that index.
            screenSeconds.push_back(seconds);
            if (pictureSeconds && *pictureSeconds <= 0) {
                continue;  // cut off before its first picture: nothing to join
            }
            if (QFileInfo(f).size() == 0) {
                continue;  // cut off before its first fragment was written: nothing in it
            }
            // Taken from the first stretch that is really joined. If V was skipped, the output
            // begins with a later file and has that file's priming.
            if (entries.empty()) {
                primingMicros = priming;
            }
            entries.push_back(Entry{f, seconds, pictureSeconds, endSeconds});
        }
        QString text;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            // With a first stretch of join length 10.02 and end 10, and a last one with 5 s of
            // picture, the list reads duration 10.020000 and outpoint 10.000000, then 5.000000 for
            // both. The last stretch needs no room for a following one, so it stops at its own
            // picture.
            text += i + 1 == entries.size() ? concatLine(e.path, e.pictureSeconds)
                                            : concatLine(e.path, e.seconds, e.endSeconds);
        }
        file.write(text.toUtf8());
        file.close();
        // -safe 0 is needed because the list holds absolute paths, which ffmpeg's concat reader
        // refuses by default.
        arguments << QStringLiteral("-f") << QStringLiteral("concat") << QStringLiteral("-safe") << QStringLiteral("0")
                  << QStringLiteral("-i") << list;
        // A priming of 21333 microseconds becomes an offset of -0.021333 seconds.
        if (primingMicros > 0) {
            arguments << QStringLiteral("-output_ts_offset")
                      << QString::number(-static_cast<double>(primingMicros) / 1e6, 'f', 6);
        }
    }
    // Copies the streams without re-encoding, so no quality is lost. The question mark makes the
    // sound optional: without it, ffmpeg would fail on a silent take. +faststart moves the index
    // to the front of the file.
    arguments << QStringLiteral("-map") << QStringLiteral("0:v") << QStringLiteral("-map") << QStringLiteral("0:a?")
              << QStringLiteral("-c") << QStringLiteral("copy") << QStringLiteral("-f") << QStringLiteral("mp4")
              << QStringLiteral("-movflags") << QStringLiteral("+faststart") << r;
    ProcessOutcome remux;
    std::optional<QString> startFailure;
    try {
        ProcessRequest request;
        request.program = quorvane::Ffmpeg::resolve();
        request.arguments = arguments;
        remux = co_await runner_(std::move(request));
    } catch (const std::exception& e) {
        startFailure = describe(e);
    }
    // Removed whether ffmpeg ran or not. After a success the folder is kept, and the list would
    // stay in it beside the movie.
    if (!list.isEmpty()) {
        QFile::remove(list);
    }
    if (startFailure) {
        AppLogger::platform().error(QStringLiteral("Recovery re-mux could not run ffmpeg"), *startFailure);
        co_return std::nullopt;
    }
    if (remux.exitCode != 0 || !QFileInfo::exists(r)) {
        AppLogger::platform().warning(QStringLiteral("Recovery re-mux failed: ") + remux.err);
        co_return std::nullopt;
    }
    const auto rebuilt = co_await probeStreams(r);
    // An exit code of 0 does not prove that each stream arrived. If V has one picture and two
    // sound streams and the result has just one sound stream, the result is refused and the
    // originals stay.
    if (!rebuilt || rebuilt->video != source->video || rebuilt->audio != source->audio) {
        AppLogger::platform().warning(QStringLiteral("Recovery re-mux lost streams (video %1 -> %2, audio %3 -> %4)")
                                          .arg(source->video)
                                          .arg(rebuilt ? rebuilt->video : 0)
                                          .arg(source->audio)
                                          .arg(rebuilt ? rebuilt->audio : 0));
        co_return std::nullopt;
    }
    AppLogger::platform().info(QStringLiteral("Recovered %1 frames (first file of the take: %2 frames)")
                                   .arg(rebuilt->frames)
                                   .arg(source->frames));

    // The camera movie belongs to the take: where there is one, failing to copy it gives up the
    // whole recovery, as going on would end with the original deleted. A take without a camera
    // movie skips this block.
    if (kindOf(c) == Kind::regular) {
        std::optional<QString> cameraFailure;
        bool cameraOk = true;
        try {
            ProcessRequest request;
            request.program = quorvane::Ffmpeg::resolve();
            // Right for a camera movie in one piece; replaced below when there are later
            // stretches.
            request.arguments = cameraArguments(c, rCamera);
            // A paused take's camera stretches lie where the screen's of the same instants lie.
            const QStringList cameraSegments = cameraSegmentsOf(c);
            const QString cameraList = QDir(folder).filePath(QStringLiteral("camera-segments.txt"));
            if (!cameraSegments.isEmpty() && !screenSeconds.empty()) {
                QStringList files{c};
                files += cameraSegments;
                QStringList screens{v};
                screens += segments;
                // Seconds from the start of screen stretch k to the start of the camera's,
                // negative if the camera began first. nullopt when either start-time file cannot
                // be read, or when the camera has more stretches than the screen.
                const auto offsetOf = [&](int k) -> std::optional<double> {
                    const auto camera = readSeconds(files[k] + QStringLiteral(".start-time"));
                    const auto screen = k < screens.size() ? readSeconds(screens[k] + QStringLiteral(".start-time"))
                                                           : std::nullopt;
                    if (!camera || !screen) return std::nullopt;
                    return *camera - *screen;
                };
                QString text;
                for (int k = 0; k < files.size(); ++k) {
                    std::optional<double> seconds;
                    // The last file gets no length and runs to its end. So does a stretch whose
                    // screen length could not be measured.
                    if (k + 1 < files.size() && static_cast<std::size_t>(k) < screenSeconds.size() && screenSeconds[k]) {
                        const auto here = offsetOf(k);
                        const auto next = offsetOf(k + 1);
                        // The camera's stretch must last until its next one begins. With 10 s of
                        // screen, a camera 0.2 s late in this stretch and 0.5 s late in the next,
                        // that is 10 + 0.5 - 0.2 = 10.3 s. If an offset is unknown, the screen's
                        // length is used as it is.
                        seconds = *screenSeconds[k] + (here && next ? *next - *here : 0.0);
                        // No time is left before the next stretch begins, so this file is not
                        // listed.
                        if (*seconds <= 0) continue;
                    }
                    text += concatLine(files[k], seconds);
                }
                QFile file(cameraList);
                if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0) {
                    throw std::runtime_error("cannot write the camera's list: " + file.errorString().toStdString());
                }
                file.close();
                request.arguments = {QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("concat"),
                                     QStringLiteral("-safe"), QStringLiteral("0"), QStringLiteral("-i"), cameraList,
                                     QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-c"),
                                     QStringLiteral("copy"), rCamera};
            }
            const ProcessOutcome copy = co_await runner_(std::move(request));
            QFile::remove(cameraList);
            const auto camera = co_await probeStreams(rCamera);
            // The exit code and the written file are both checked: the copy must have exactly one
            // picture stream.
            if (copy.exitCode != 0 || !camera || camera->video != 1) {
                cameraOk = false;
            } else {
                // A stop cut off late may have written the camera's sidecar already, and its
                // values are then kept. Otherwise a new one is made from the probe, the marker and
                // the start-time files.
                auto meta = co_await quorvane::CameraSidecarMeta::loadForVideo(v);
                if (!meta) {
                    const auto cameraStart = readSeconds(c + QStringLiteral(".start-time"));
                    const auto screenStart = readSeconds(v + QStringLiteral(".start-time"));
                    // Without both times the offset between camera and screen is unknown. An
                    // assumed one could show the camera at the wrong moments, so the recovery is
                    // given up.
                    if (!cameraStart || !screenStart) {
                        throw std::runtime_error("a start-time file is missing or not a number");
                    }
                    // The offset is camera start minus screen start in microseconds: 12.35 and
                    // 12.10 give 250000. The difference of two doubles may fall just short of
                    // 0.25, so it is rounded, not cut off.
                    meta.emplace(marker.cameraDeviceLabel() ? marker.cameraDeviceLabel()->toStdString()
                                                            : std::string("Camera"),
                                 camera->width, camera->height, static_cast<int>(camera->frames),
                                 static_cast<std::int64_t>(std::llround((*cameraStart - *screenStart) * 1e6)),
                                 quorvane::CameraSidecarMeta::defaultSelfView,
                                 quorvane::CameraSidecarMeta::defaultSelfView);
                }
                co_await meta->saveForVideo(r);
            }
        } catch (const std::exception& e) {
            cameraFailure = describe(e);
        }
        if (cameraFailure) {
            AppLogger::platform().warning(QStringLiteral("Camera recovery failed; originals retained: ") +
                                          *cameraFailure);
            co_return std::nullopt;
        }
        if (!cameraOk) {
            co_return std::nullopt;
        }
    }

    // Stays empty when ffprobe fails or prints something other than a finite number. The recovery
    // goes on for now and ends at the test before the metadata, which cannot be written without a
    // length.
    std::optional<double> seconds;
    try {
        ProcessRequest request;
        request.program = quorvane::Ffmpeg::resolveProbe();
        request.arguments = durationArguments(r);
        const ProcessOutcome probe = co_await runner_(std::move(request));
        if (probe.exitCode == 0) {
            bool ok = false;
            const double d = probe.out.trimmed().toDouble(&ok);
            if (!ok || !std::isfinite(d)) {
                throw std::runtime_error("the duration \"" + probe.out.trimmed().toStdString() + "\" is not a number");
            }
            seconds = d;
        }
    } catch (const std::exception& e) {
        AppLogger::platform().warning(QStringLiteral("Recovered duration unknown"), describe(e));
    }

    std::optional<QString> writeFailure;
    try {
        const QString checkpoint = marker.cursorNdjsonPath();
        if (kindOf(checkpoint) == Kind::regular) {
            const auto samples = co_await CursorCheckpointer::readAll(checkpoint);
            // Without samples no cursor file is written, so the recovered take has no sidecar
            // instead of an empty one.
            if (!samples.empty()) {
                quorvane::CursorRecording cursor;
                for (const auto& s : samples) {
                    cursor.addPosition(s);
                }
                const QString cursorPath = quorvane::CursorRecording::sidecarPathFor(r);
                co_await cursor.saveToFile(cursorPath);
            }
        }
    } catch (const std::exception& e) {
        writeFailure = describe(e);
    }
    if (writeFailure) {
        AppLogger::platform().warning(QStringLiteral("Recovered cursor could not be written"), *writeFailure);
        co_return std::nullopt;
    }
    // Returning here still leaves no remains: what has been written so far lies in the work
    // folder, which recover removes.
    if (!seconds || *seconds <= 0) {
        co_return std::nullopt;
    }
    // The marker holds the nominal size; the movie knows the real one.
    const int width = rebuilt->width > 0 ? rebuilt->width : marker.width();
    const int height = rebuilt->height > 0 ? rebuilt->height : marker.height();
    // startedAt is read in milliseconds and the timestamp is built from microseconds, hence the
    // factor 1000.
    const quorvane::Timestamp recordedAt(std::chrono::microseconds(marker.startedAt().toMSecsSinceEpoch() * 1000));
    try {
        // The length is rounded to whole milliseconds, so 12.3456 s is stored as 12346 ms.
        const quorvane::RecordingMetadata metadata(true, recordedAt, width, height, marker.fps(),
                                                   quorvane::Duration(std::chrono::milliseconds(
                                                       std::llround(*seconds * 1000.0))),
                                                   marker.isDeviceCapture());
        co_await metadata.saveForVideo(r);
    } catch (const std::exception& e) {
        writeFailure = describe(e);
    }
    if (writeFailure) {
        AppLogger::platform().warning(QStringLiteral("Recovered metadata could not be written"), *writeFailure);
        co_return std::nullopt;
    }
    // A stop cut off after it wrote the keys: they go with the recovered take.
    const QString keys = quorvane::KeystrokeRecording::sidecarPathFor(v);
    // QFile::copy does not overwrite, which is no hindrance in a folder made for this recovery. An
    // empty keystroke file is not taken along.
    if (kindOf(keys) == Kind::regular && QFileInfo(keys).size() > 0 &&
        !QFile::copy(keys, quorvane::KeystrokeRecording::sidecarPathFor(r))) {
        AppLogger::platform().warning(QStringLiteral("The recovered take's keystrokes could not be copied"));
    }
    quorvane::RecordingHistoryEntry entry(r.toStdString(), recordedAt, width, height, marker.fps());
    // Listed before anything is deleted. If this throws, recover removes the work folder, and the
    // originals and their marker are still there for another try.
    co_await history.append(std::move(entry));

    co_await deleteSources(marker);
    co_return r;
}

// Deletes the original files and then the marker, once the recovered take is complete and listed.
// A marker that cannot be removed is logged and not thrown: an exception from here would make
// recover delete the new take when the originals are already gone.
QCoro::Task<void> RecoveryService::deleteSources(const SessionMarker& markerRef) {
    const SessionMarker marker = markerRef;
    const QString v = marker.videoPath();
    safeDelete(v, v);
    // segmentsOf returns its full list before the first deletion. Asked again after seg1 is gone,
    // it would stop at once and miss seg2.
    for (const QString& s : segmentsOf(v)) {
        safeDelete(v, s);
    }
    for (const QString& f : derivedFiles(marker) + stopSidecars(v)) {
        safeDelete(v, f);
    }
    std::optional<QString> failure;
    try {
        { QString id = marker.id(); co_await markers_->remove(std::move(id)); }
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    if (failure) {
        AppLogger::platform().warning(QStringLiteral("Recovered media saved; stale marker cleanup failed: ") + *failure);
    }
}

// Deletes a take without rebuilding it. A marker that no longer passes the check is removed alone,
// and the files it names stay. Unlike in deleteSources, a failure to remove the marker at the end
// reaches the caller, as there is no recovered take to protect.
QCoro::Task<void> RecoveryService::discard(RecoveryCandidate candidate) {
    const SessionMarker marker = candidate.marker;
    if (const auto problem = markerProblem(marker)) {
        AppLogger::platform().warning(QStringLiteral("Session marker %1 dropped: %2").arg(marker.id(), *problem));
        { QString id = marker.id(); co_await markers_->remove(std::move(id)); }
        co_return;
    }
    const QString v = marker.videoPath();
    safeDelete(v, v);
    for (const QString& s : segmentsOf(v)) {
        safeDelete(v, s);
    }
    for (const QString& f : derivedFiles(marker) + stopSidecars(v)) {
        safeDelete(v, f);
    }
    { QString id = marker.id(); co_await markers_->remove(std::move(id)); }
}

}  // namespace vantlo
