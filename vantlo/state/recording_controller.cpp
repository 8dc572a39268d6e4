/*
 * Runs one take at a time from start to saved movie and publishes each step as a RecordingState. A
 * start brings up the encoder, subscribes to the plug-in's streams and stores a session marker;
 * pause and resume queue behind one another on chain_. A stop freezes the time, lets the encoder
 * finish the movie, writes the sidecar files and then shows the take as completed. What remains
 * (history, disk sync, removal of checkpoint and marker) runs in the background through settling_.
 * Failures of a start or stop end in errorPath, which clears the take's members but leaves a
 * stored marker for recovery.
 */
#include "vantlo/state/recording_controller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryFile>

#include <cmath>

#include "quorvane_engine/models/camera_sidecar_meta.h"
#include "quorvane_engine/models/json_write.h"
#include "quorvane_engine/models/sidecar_file.h"
#include "quorvane_engine/models/recording_history_entry.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/models/recording_perf_summary.h"
#include "quorvane_engine/state/recording_history_store.h"
#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/atomic_write.h"
#include "vantlo/services/save_directory.h"
#include "vantlo/state/cursor_checkpointer.h"
#include "vantlo/state/disk_sync.h"
#include "vantlo/state/pending_project_saves.h"
#include "vantlo/state/session_marker_store.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/state/unawaited.h"

namespace vantlo {

using quorvane::AppLogger;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

QString describe(const std::exception& e) { return QString::fromUtf8(e.what()); }

// The plug-in's messages end in this when the movie so far is safe; it is only true once
// the take has been finished.
const QString kKept = QStringLiteral("What was recorded so far is kept.");

// Trims the text and closes it with a full stop unless it already ends in a stop, an exclamation
// mark or a question mark: " disk full " becomes "disk full." An empty text stays empty.
QString sentence(QString text) {
    text = text.trimmed();
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1Char('!')) &&
        !text.endsWith(QLatin1Char('?'))) {
        text += QLatin1Char('.');
    }
    return text;
}

// A failure after which the take was finished.
QString keptText(const QString& failure) {
    // A message that already carries the sentence is left as it is, so it is not said twice. "Disk
    // full" becomes "Disk full. What was recorded so far is kept."
    return failure.contains(kKept) ? failure : sentence(failure) + QLatin1Char(' ') + kKept;
}

// A failure after which the take could not be finished: the marker, where there is one,
// brings it back at the next start.
QString unfinishedText(QString failure, bool recoverable) {
    // The plug-in's promise is cut out first: here the take was not finished, so it would
    // contradict what follows.
    failure.remove(kKept);
    return sentence(failure) + QLatin1Char(' ') +
           (recoverable ? QStringLiteral("Quorvane offers to recover what was recorded the next time it starts.")
                        : QStringLiteral("What was recorded could not be saved."));
}

// What the quit hook answers once the controller is gone and there is nothing left to finish.
QCoro::Task<bool> answerTrue() { co_return true; }


// A kind the snapshot does not list counts as unsupported and therefore passes; only a listed
// status other than granted or unsupported stops a start.
bool passes(const PermissionsSnapshot& snapshot, PermissionKind kind) {
    const auto it = snapshot.statuses().find(kind);
    const PermissionStatus status = it == snapshot.statuses().end() ? PermissionStatus::unsupported : it->second;
    return status == PermissionStatus::granted || status == PermissionStatus::unsupported;
}

// From milliseconds to microseconds: 1500 ms becomes 1500000. The source has no finer part, so the
// last three digits are 0.
quorvane::Timestamp timestampOf(const QDateTime& t) {
    return quorvane::Timestamp(microseconds(t.toMSecsSinceEpoch() * 1000));
}

// Stops a checkpointer nobody waits for; its file stays where it is.
QCoro::Task<void> stopDetached(std::unique_ptr<CursorCheckpointer> checkpointer) { co_await checkpointer->stop(); }

// Waits for an earlier step merely to keep the order. Null means there is nothing to wait for. The
// pointer is taken by value, so the completion stays alive during the wait even if the member it
// came from is replaced.
QCoro::Task<void> ignoreFailure(std::shared_ptr<SharedCompletion> previous) {
    if (!previous) {
        co_return;
    }
    try {
        co_await previous->wait();
    } catch (...) {
        // A failed transition reaches only its own caller.
    }
}

// The files a stop writes beside the movie, in the order written: the metadata last, so
// that its presence says the others are there.
struct StopSidecars {
    // An unset optional means that its file is not written at all; the metadata is written for
    // each take.
    std::optional<quorvane::CursorRecording> cursor;
    std::optional<quorvane::KeystrokeRecording> keys;
    std::optional<QByteArray> camera;
    QByteArray metadata;
};

// The paths are those really written, and the settling later syncs exactly these beside the
// movies.
struct WrittenSidecars {
    QStringList paths;
    std::size_t droppedCursorSamples = 0;
};

// On a worker. Renamed into place without waiting for the disk: a crash of the program
// leaves them whole (the system has them), and until the take's settling has synced them
// its marker stays, so that a power loss meanwhile is recovered.
WrittenSidecars writeStopSidecars(const QString& movie, const StopSidecars& files) {
    WrittenSidecars written;
    // A path is listed only after its write has returned. A write that throws ends the whole
    // function, so the metadata is never written after a failed sidecar.
    const auto write = [&](const QString& path, const QByteArray& bytes) {
        quorvane::atomicWriteFileSyncingLater(path, bytes);
        written.paths << path;
    };
    if (files.cursor) {
        // The encoder reports which samples it left out; only their number is needed, for the log.
        std::vector<std::size_t> dropped;
        write(quorvane::CursorRecording::sidecarPathFor(movie),
              quorvane::CursorRecording::encodeSidecar(files.cursor->positions(), &dropped));
        written.droppedCursorSamples = dropped.size();
    }
    if (files.keys) {
        write(quorvane::KeystrokeRecording::sidecarPathFor(movie),
              quorvane::KeystrokeRecording::encodeSidecar(files.keys->events()));
    }
    if (files.camera) {
        write(quorvane::CameraSidecarMeta::sidecarPath(movie), *files.camera);
    }
    write(quorvane::RecordingMetadata::sidecarPath(movie), files.metadata);
    return written;
}

// What is left of a stop once the take is shown as completed.
struct TakeSettling {
    // The settling of the take before this one, awaited first.
    std::shared_ptr<SharedCompletion> previous;
    QStringList files;
    std::shared_ptr<quorvane::RecordingHistoryStore> history;
    std::optional<quorvane::RecordingHistoryEntry> historyEntry;
    std::function<QCoro::Task<void>(QStringList)> syncFiles;
    // Set only for a live take whose marker was stored. A device take can have a markerId but has
    // no checkpoint.
    std::optional<QString> checkpointPath;
    std::shared_ptr<SessionMarkerStore> markers;
    std::optional<QString> markerId;
};

// Owns all it uses: it may outlive the controller. The marker goes last, once the files
// are on the disk; a crash before that leaves it, and the next start, finding the take
// finished, completes this (the history entry, the checkpoint, the marker) and copies
// nothing.
QCoro::Task<void> settleTake(TakeSettling s) {
    // One at a time: two appends to the history must not cross.
    co_await ignoreFailure(std::move(s.previous));
    // A failed append is logged and does not hold up the sync or the clean-up below.
    if (s.historyEntry) {
        try {
            quorvane::RecordingHistoryEntry entry = std::move(*s.historyEntry);
            co_await s.history->append(std::move(entry));
        } catch (const std::exception& e) {
            AppLogger::recording().warning(QStringLiteral("Failed to append to recording history: ") + describe(e));
        }
    }
    bool synced = true;
    try {
        QStringList files = s.files;
        auto sync = s.syncFiles(std::move(files));
        co_await std::move(sync);
    } catch (...) {
        synced = false;
        AppLogger::recording().warning(
            QStringLiteral("The take's files could not be synced; its marker stays for the next start"),
            describeError(std::current_exception()));
    }
    // With files not known to be on the disk, checkpoint and marker must both stay, as they are
    // what a recovery works from.
    if (!synced) {
        co_return;
    }
    // A checkpoint that cannot be deleted is only logged: the movie and its sidecars are already
    // synced, so the marker may still go.
    if (s.checkpointPath && QFileInfo::exists(*s.checkpointPath) && !QFile::remove(*s.checkpointPath)) {
        AppLogger::recording().warning(QStringLiteral("Cursor checkpoint clean-up failed"),
                                       QStringLiteral("cannot delete the cursor checkpoint"));
    }
    if (s.markerId && s.markers) {
        try {
            QString id = *s.markerId;
            co_await s.markers->remove(std::move(id));
        } catch (const std::exception& e) {
            AppLogger::recording().warning(QStringLiteral("Session marker removal failed"), describe(e));
        }
    }
}

}  // namespace

// Each dependency left out gets its working default: the shared platform, a new history store, the
// system clocks, the user's documents folder. chain_ and settling_ begin as completed, so the
// first wait on either has nothing to wait for. The marker store has no default; without one,
// takes run without markers.
RecordingController::RecordingController(Deps deps)
    : StateNotifier(RecordingState()),
      platform_(deps.platform != nullptr ? *deps.platform : VantloPlatform::instance()),
      markers_(std::move(deps.sessionMarkerStore)),
      history_(deps.history ? std::move(deps.history) : std::make_shared<quorvane::RecordingHistoryStore>()),
      clock_(deps.clock ? std::move(deps.clock) : UiClock::system()),
      wallClock_(deps.wallClock ? std::move(deps.wallClock) : [] { return QDateTime::currentDateTime(); }),
      documents_(deps.documentsFolder.isEmpty()
                     ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                     : deps.documentsFolder),
      encoder_(platform_),
      chain_(SharedCompletion::completed()),
      pendingSaves_(deps.pendingSaves),
      freeBytes_(deps.freeBytes ? std::move(deps.freeBytes) : [](const QString& folder) -> qint64 {
          // -1 stands for a volume that cannot be asked; saveFolderProblem then does not judge the
          // space.
          const QStorageInfo volume(folder);
          return volume.isValid() ? volume.bytesAvailable() : -1;
      }),
      syncFiles_(deps.syncFiles ? std::move(deps.syncFiles) : syncToDiskInWorker),
      settling_(SharedCompletion::completed()) {
    if (pendingSaves_ != nullptr) {
        // The hook can still be called by a holder after the controller is destroyed, so it
        // carries the flag and tests it before it uses the controller.
        quitSave_ = std::make_shared<const std::function<QCoro::Task<bool>()>>(
            [this, alive = alive_]() { return *alive ? finishForQuit() : answerTrue(); });
        pendingSaves_->add(quitSave_);
    }
}

// The flag falls first, so that hooks and guards still around leave the controller alone during
// the rest of the destruction. A background settling is not stopped; it owns what it uses.
RecordingController::~RecordingController() {
    *alive_ = false;
    if (pendingSaves_ != nullptr) {
        pendingSaves_->remove(quitSave_);
    }
    cancelTimer();
    cancelSubscriptions();
}

// The status alone is not enough. During a live start it still shows the earlier state until the
// first frame, which starting_ covers; after an error it allows a new start although the encoder
// may still be active.
bool RecordingController::canStart() const {
    const RecordingStatus status = state().status();
    return (status == RecordingStatus::idle || status == RecordingStatus::completed ||
            status == RecordingStatus::error) &&
           !starting_ && !encoder_.active();
}

// Returns a message ready to show, or nothing when the folder will do. It asks in turn whether the
// folder exists, takes a file and has room. It can change the disk: a missing documents folder is
// created, and a probe file is made for a moment.
std::optional<QString> RecordingController::saveFolderProblem(const std::optional<QString>& configured) const {
    const QString folder = resolveSaveDirectory(configured, documents_);
    const QString shown = QDir::toNativeSeparators(folder);
    if (!QFileInfo(folder).isDir()) {
        // A new account may have no Documents folder yet: that one is ours to make.
        if (folder != documents_ || !QDir().mkpath(folder)) {
            return QStringLiteral("The save folder \u201c%1\u201d does not exist. Choose another folder in Settings.")
                .arg(shown);
        }
    }
    // A file made there, not the mode bits: those say nothing of read-only mounts, and
    // nothing at all to root.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".quorvane-write-check-XXXXXX")));
    // Opening creates the file, with the X placeholders replaced by a unique ending, so no
    // existing file is touched.
    if (!probe.open()) {
        return QStringLiteral("The save folder \u201c%1\u201d cannot be written to. Choose another folder in Settings.")
            .arg(shown);
    }
    probe.remove();
    const qint64 free = freeBytes_(folder);
    // A negative figure means unknown and passes, and exactly kMinimumFreeBytes is enough. The
    // message shifts by 20 bits to whole megabytes, rounded down: 52953088 bytes are shown as 50.
    if (free >= 0 && free < kMinimumFreeBytes) {
        return QStringLiteral("The disk of the save folder \u201c%1\u201d is full (%2 MB free). Free some space or "
                              "choose another folder in Settings.")
            .arg(shown)
            .arg(free >> 20);
    }
    return std::nullopt;
}

// Replaces id, kind and region together, so selecting without a region drops an earlier one that
// belonged to another source. The other fields are carried over.
void RecordingController::selectSource(QString id, RecordingSource kind, std::optional<RegionSelection> region) {
    RecordingState::Fields f = state().fields();
    f.selectedSourceId = std::move(id);
    f.selectedSourceKind = kind;
    f.selectedRegion = std::move(region);
    set(RecordingState(std::move(f)));
}

// Time since startInstant_ while the clock runs, otherwise the duration held in the state. With a
// start at 10 s and now at 14.5 s it gives 4.5 s.
microseconds RecordingController::elapsed() const {
    return startInstant_ ? duration_cast<microseconds>(clock_->now() - *startInstant_) : state().duration();
}

// The timer fires once; tick() arms it again each second. It is made on first use and kept for
// later takes.
void RecordingController::startTimer() {
    if (!timer_) {
        timer_ = clock_->makeTimer();
    }
    timer_->start(milliseconds(1000), [this] { tick(); });
}

// Takes the time from the start instant and does not add up ticks, so a late tick causes no drift.
// When startInstant_ has been cleared it returns without arming the timer again, which ends the
// chain.
void RecordingController::tick() {
    if (!startInstant_) {
        return;
    }
    set(state().copyWith({.duration = elapsed(), .error = state().error()}));
    startTimer();
}

void RecordingController::cancelTimer() {
    if (timer_) {
        timer_->cancel();
    }
}

// Empty members are skipped: a device take subscribes to errors only, and this also runs when no
// take was started.
void RecordingController::cancelSubscriptions() {
    for (auto* sub : {&cursorSub_, &keySub_, &errorSub_}) {
        if (*sub) {
            auto gone = std::move(*sub);
            gone->cancel();
        }
    }
}

// One reading of the wall clock gives both the marker id and the file name, so they match: at
// 1700000000000 ms the movie is recording_1700000000000.mp4 and the id is 1700000000000.
QString RecordingController::newMoviePath(const std::optional<QString>& saveFolder, QString* markerId) {
    const QString folder = resolveSaveDirectory(saveFolder, documents_);
    const qint64 ms = wallClock_().toMSecsSinceEpoch();
    *markerId = QString::number(ms);
    return QDir(folder).filePath(QStringLiteral("recording_%1.mp4").arg(ms));
}

// Errors count only while a take is recording or paused. Once a stop has set the state to
// processing, later messages are dropped and cannot begin a second stop.
void RecordingController::listenForErrors() {
    errorSub_ = platform_.recordingErrorStream().listen(
        [this](const std::string& message) {
            const RecordingStatus s = state().status();
            if (s == RecordingStatus::recording || s == RecordingStatus::paused) {
                onCaptureError(QString::fromStdString(message));
            }
        },
        [](std::exception_ptr error) {
            AppLogger::recording().warning(QStringLiteral("Recording error stream failed"), describeError(error));
        });
}

QCoro::Task<void> RecordingController::startRecording(LiveStart start) { return startLive(std::move(start)); }

// Starts a screen or window take. It needs a selected source and canStart(); otherwise it returns
// with the state unchanged. A refused permission also leaves the state alone, while a bad folder
// or a failing encoder ends in the error state.
QCoro::Task<void> RecordingController::startLive(LiveStart start) {
    if (!canStart() || !state().selectedSourceId() || !state().selectedSourceKind()) {
        if (encoder_.active()) {
            AppLogger::recording().warning(QStringLiteral("Start refused: the encoder is still active"));
        }
        co_return;
    }
    // Only the first missing permission is reported, in the order screen, microphone, camera, and
    // the last two matter only if the take uses them. Without a snapshot nothing is checked here.
    if (start.permissions) {
        std::optional<PermissionKind> missing;
        if (!passes(*start.permissions, PermissionKind::screenRecording)) {
            missing = PermissionKind::screenRecording;
        } else if (start.microphone && !passes(*start.permissions, PermissionKind::microphone)) {
            missing = PermissionKind::microphone;
        } else if (start.camera && !passes(*start.permissions, PermissionKind::camera)) {
            missing = PermissionKind::camera;
        }
        if (missing) {
            if (start.onPermissionDenied) {
                co_await start.onPermissionDenied(*missing);
            }
            co_return;
        }
    }
    // The folder may have changed since the router looked, during the countdown.
    if (const auto problem = saveFolderProblem(start.saveFolder)) {
        errorPath(*problem);
        co_return;
    }
    // Kept until the stop, where the camera's sidecar takes the device label from it.
    camera_ = start.camera;
    // The pill and its clock wait for the plug-in's answer, which comes with the first
    // frame: what the user does before it would not be in the take. A pause or stop
    // asked meanwhile waits for the start's end.
    struct StartEnds {
        RecordingController* self;
        std::shared_ptr<bool> alive;
        std::shared_ptr<SharedCompletion> completion = SharedCompletion::pending();
        // Runs on each way out, the error path included, so nobody waits on the completion for
        // ever. starting_ belongs to the controller and is touched only while that lives; the
        // completion is held here and can be completed in any case.
        ~StartEnds() {
            if (*alive) {
                self->starting_ = false;
            }
            completion->complete();
        }
    } startEnds{this, alive_};
    starting_ = true;
    // From now on a pause, resume or stop waits on this completion before it looks at the status.
    chain_ = startEnds.completion;
    try {
        QString id;
        const QString movie = newMoviePath(start.saveFolder, &id);
        const QString checkpoint = movie + QStringLiteral(".cursor.ndjson");
        auto checkpointer = std::make_unique<CursorCheckpointer>(checkpoint);
        // The checkpointer becomes a member only once it has started. If it cannot, the take goes
        // on with its samples in memory and only loses the copy on disk.
        try {
            co_await checkpointer->start();
            checkpointer_ = std::move(checkpointer);
        } catch (const std::exception& e) {
            AppLogger::recording().warning(QStringLiteral("Cursor checkpoint could not start"), describe(e));
        }
        // One copy for the whole request, so that source, kind and region belong together even if
        // the selection changes while the encoder starts.
        const RecordingState s = state();
        RecordingSettings request({.source = *s.selectedSourceKind(),
                                   .sourceId = s.selectedSourceId()->toStdString(),
                                   .frameRate = 60,
                                   .microphone = start.microphone,
                                   .systemAudio = start.systemAudio,
                                   .camera = start.camera,
                                   .captureCursor = true,
                                   .maxDurationSeconds = std::nullopt});
        // The exception is stored and handled after the catch block, because C++ does not allow
        // co_await inside a handler and the checkpointer's stop has to be awaited.
        std::exception_ptr refused;
        try {
            std::optional<RegionSelection> region = s.selectedRegion();
            co_await encoder_.start(movie, std::move(region), std::move(request));
        } catch (...) {
            refused = std::current_exception();
        }
        if (refused) {
            // Nothing was captured: the empty checkpoint would only confuse a later scan.
            if (auto made = std::move(checkpointer_)) {
                co_await made->stop();
                // Only an empty checkpoint is deleted; one that holds data stays on the disk.
                if (QFileInfo(checkpoint).size() == 0) {
                    QFile::remove(checkpoint);
                }
            }
            // Goes on to the outer handler, which reports it through errorPath like any other
            // failed start.
            std::rethrow_exception(refused);
        }
        // The first frame is in: from here the take runs and its time counts.
        startInstant_ = clock_->now();
        // A value left over from an earlier pause must not become the length of this take.
        heldDuration_ = microseconds(0);
        set(state().copyWith({.status = RecordingStatus::recording, .duration = microseconds(0)}));
        // The buffer is made before the subscription, so the first sample finds it. The callback
        // still tests it, as a finished or failed take empties it.
        cursor_.emplace();
        cursorSub_ = platform_.cursorStream().listen(
            [this](const quorvane::CursorPosition& sample) {
                if (cursor_) {
                    cursor_->addPosition(sample);
                }
                if (checkpointer_) {
                    // A sample that cannot be written to the checkpoint is logged, and it is
                    // already in memory by then, so the sidecar written at the stop still has it.
                    try {
                        checkpointer_->add(sample);
                    } catch (const std::exception& e) {
                        AppLogger::recording().warning(QStringLiteral("Cursor checkpoint write failed"), describe(e));
                    }
                }
            },
            [](std::exception_ptr error) {
                AppLogger::recording().warning(QStringLiteral("Cursor stream failed"), describeError(error));
            });
        // Keystrokes are collected in memory only; they do not go into the checkpoint, so a
        // recovery from it has none.
        keys_.emplace();
        keySub_ = platform_.keystrokeStream().listen(
            [this](const quorvane::KeystrokeEvent& event) {
                if (keys_) {
                    keys_->addEvent(event);
                }
            },
            [](std::exception_ptr error) {
                AppLogger::recording().warning(QStringLiteral("Keystroke stream failed"), describeError(error));
            });
        listenForErrors();
        startTimer();
        if (markers_) {
            try {
                // Made after the encoder has started, since size and frame rate are read from it.
                // Marker and movie share the id made above.
                SessionMarker marker({
                    .id = id,
                    .videoPath = movie,
                    .cursorNdjsonPath = checkpoint,
                    .startedAt = wallClock_().toUTC(),
                    .width = encoder_.width(),
                    .height = encoder_.height(),
                    .fps = encoder_.fps(),
                    .isDeviceCapture = false,
                    .cameraDeviceLabel = start.camera ? std::optional(QString::fromStdString(start.camera->deviceLabel()))
                                                      : std::nullopt,
                });
                co_await markers_->add(std::move(marker));
                // Set only once the marker is stored, so a set markerId_ tells stopTake that the
                // take can be recovered. A capture error arriving during the write waits on chain_
                // in stopTake, and so finishStop finds both members in their final state.
                markerId_ = id;
                checkpointPath_ = checkpoint;
            } catch (const std::exception& e) {
                AppLogger::recording().warning(QStringLiteral("Session marker could not be written"), describe(e));
            }
        }
    } catch (...) {
        errorPath(QStringLiteral("Recording did not start: ") + sentence(describeError(std::current_exception())));
    }
}

QCoro::Task<void> RecordingController::startDeviceRecording(DeviceStart start) { return startDevice(std::move(start)); }

// Records from a device, whose picture comes without pointer or keystroke data. Here the state
// turns to recording before the encoder has answered, but the clock runs only after it has.
QCoro::Task<void> RecordingController::startDevice(DeviceStart start) {
    const RecordingStatus status = state().status();
    if (!(status == RecordingStatus::idle || status == RecordingStatus::completed || status == RecordingStatus::error)) {
        co_return;
    }
    if (encoder_.active()) {
        AppLogger::recording().warning(QStringLiteral("Device start refused: the encoder is still active"));
        co_return;
    }
    if (start.permissions && !passes(*start.permissions, PermissionKind::camera)) {
        if (start.onPermissionDenied) {
            co_await start.onPermissionDenied(PermissionKind::camera);
        }
        co_return;
    }
    std::optional<MicrophoneConfig> microphone = start.microphone;
    // A microphone without permission is left out and the take goes on silently, whereas a live
    // start is refused for it.
    if (microphone && start.permissions && !passes(*start.permissions, PermissionKind::microphone)) {
        microphone.reset();
    }
    // Writes the device into the selection, because finishStop tells the kind of take from the
    // selected source. The region of an earlier screen selection would mean nothing here and is
    // cleared.
    RecordingState::Fields f = state().fields();
    f.status = RecordingStatus::recording;
    f.selectedSourceKind = RecordingSource::device;
    f.selectedSourceId = QString::fromStdString(start.deviceId);
    f.selectedRegion.reset();
    f.duration = microseconds(0);
    f.error.reset();
    set(RecordingState(std::move(f)));
    try {
        QString id;
        const QString movie = newMoviePath(start.saveFolder, &id);
        std::string deviceId = start.deviceId;
        co_await encoder_.startDevice(std::move(deviceId), std::move(microphone), movie);
        if (markers_) {
            try {
                // Names a cursor path as a live marker does, though this start makes no
                // checkpointer; checkpointPath_ therefore stays unset.
                SessionMarker marker({
                    .id = id,
                    .videoPath = movie,
                    .cursorNdjsonPath = movie + QStringLiteral(".cursor.ndjson"),
                    .startedAt = wallClock_().toUTC(),
                    .width = encoder_.width(),
                    .height = encoder_.height(),
                    .fps = encoder_.fps(),
                    .isDeviceCapture = true,
                    .cameraDeviceLabel = std::nullopt,
                });
                co_await markers_->add(std::move(marker));
                markerId_ = id;
            } catch (const std::exception& e) {
                AppLogger::recording().warning(QStringLiteral("Session marker could not be written"), describe(e));
            }
        }
        // The take may have been stopped or have failed during the waits above. Starting the clock
        // and the error subscription now would leave them running on a take that is over.
        if (state().status() != RecordingStatus::recording) {
            co_return;
        }
        listenForErrors();
        startInstant_ = clock_->now();
        heldDuration_ = microseconds(0);
        startTimer();
    } catch (const std::exception& e) {
        errorPath(QStringLiteral("Failed to start device recording: ") + describe(e));
    }
}

// The previous end of the queue is handed to runPause before chain_ is replaced; the other way
// round the pause would wait for itself. The caller waits for its own step and gets its failure,
// while the next step in the queue ignores it.
QCoro::Task<void> RecordingController::pauseRecording() {
    auto mine = SharedCompletion::track(runPause(chain_));
    chain_ = mine;
    co_await mine->wait();
}

QCoro::Task<void> RecordingController::resumeRecording() {
    auto mine = SharedCompletion::track(runResume(chain_));
    chain_ = mine;
    co_await mine->wait();
}

// The status is examined after the wait, not before it. Of two quick pauses the second finds the
// take already paused and does nothing; a resume queued behind a pause finds paused and acts.
QCoro::Task<void> RecordingController::runPause(std::shared_ptr<SharedCompletion> previous) {
    co_await ignoreFailure(std::move(previous));
    if (state().status() != RecordingStatus::recording) {
        co_return;
    }
    // The clock is frozen before the plug-in is asked, so the time it needs to pause is not
    // counted. heldDuration_ serves a stop that comes during the call: startInstant_ is then
    // empty, and the state's duration is only as fresh as the last tick.
    cancelTimer();
    const microseconds held = elapsed();
    startInstant_.reset();
    heldDuration_ = held;
    co_await platform_.pauseRecording();
    // A stop or an error may have come while the plug-in paused: theirs is the newer state.
    if (state().status() != RecordingStatus::recording) {
        co_return;
    }
    set(state().copyWith({.status = RecordingStatus::paused, .duration = held}));
}

// Mirrors runPause, with the clock handled the other way round: it starts only after the plug-in
// has resumed, and not at all if the state changed during the call.
QCoro::Task<void> RecordingController::runResume(std::shared_ptr<SharedCompletion> previous) {
    co_await ignoreFailure(std::move(previous));
    if (state().status() != RecordingStatus::paused) {
        co_return;
    }
    co_await platform_.resumeRecording();
    if (state().status() != RecordingStatus::paused) {
        co_return;
    }
    // The start is moved back by the time already recorded, which leaves the pause out. With now
    // at 100 s and 12 s recorded it becomes 88 s, so elapsed() goes on from 12 s.
    startInstant_ = clock_->now() - state().duration();
    startTimer();
    set(state().copyWith({.status = RecordingStatus::recording}));
}

// Returns when the take is completed or has ended in an error; stopTake turns failures into the
// error state. Without a running or paused take it does nothing.
QCoro::Task<void> RecordingController::stopRecording() {
    if (starting_) {
        // A stop asked while the plug-in starts ends the take once it runs.
        co_await ignoreFailure(chain_);
    }
    co_await stopTake(std::nullopt);
}

// The stream callback cannot wait, so the stop runs on its own. The message travels with it and
// ends up in the state's error, beside a completed take if the movie could still be finished.
void RecordingController::onCaptureError(const QString& message) {
    AppLogger::recording().warning(QStringLiteral("The capture failed"), message);
    // The plug-in has stopped capturing but still finishes the movie it wrote so far.
    startUnawaited(stopTake(message), loggingErrorSink());
}

// Brings a take to its end before the program quits. Each path answers true, also when the take
// failed or its files were not synced in time.
QCoro::Task<bool> RecordingController::finishForQuit() {
    // A copy, because the controller may be destroyed during the waits, after which the member can
    // no longer be read.
    const auto alive = alive_;
    if (starting_) {
        co_await ignoreFailure(chain_);
    }
    if (!*alive) {
        co_return true;
    }
    const RecordingStatus status = state().status();
    if (status == RecordingStatus::recording || status == RecordingStatus::paused) {
        AppLogger::recording().info(QStringLiteral("Quitting: the running take is finished first"));
        co_await stopTake(std::nullopt);
    } else if (status == RecordingStatus::processing) {
        // A stop is already running; its completion is awaited and no second one is begun.
        co_await ignoreFailure(stopping_);
    }
    // A finished take's files reach the disk before the program ends, for a while; past it
    // its marker stays and the next start completes the take. A take that could not be
    // finished keeps its marker for recovery: quitting loses nothing more.
    if (*alive && !co_await settledWithin(kQuitSyncWait)) {
        AppLogger::recording().warning(QStringLiteral("Quitting before the take's files were synced; the next start "
                                                      "completes it"));
    }
    co_return true;
}

// Waits for the settling known at the time of the call; a take finished later is not included.
QCoro::Task<void> RecordingController::settled() {
    const auto settling = settling_;
    co_await ignoreFailure(settling);
}

// Waits for the settling or for the limit, whichever comes first, and answers whether the settling
// is done. At the limit the settling is not cancelled; it goes on in the background.
QCoro::Task<bool> RecordingController::settledWithin(milliseconds limit) {
    const auto settling = settling_;
    if (settling->isDone()) {
        co_return true;
    }
    // Kept here: the controller may go while this waits.
    const auto clock = clock_;
    // Completed by the signal or by the timer. Both hold it weakly, so one that comes after this
    // function has returned finds it gone and does nothing.
    const auto either = SharedCompletion::pending();
    const std::weak_ptr<SharedCompletion> weak = either;
    QObject::connect(settling.get(), &SharedCompletion::finished, either.get(), [weak] {
        if (const auto e = weak.lock()) e->complete();
    });
    const std::unique_ptr<quorvane::OneShotTimer> timer = clock->makeTimer();
    timer->start(limit, [weak] {
        if (const auto e = weak.lock()) e->complete();
    });
    co_await either->wait();
    timer->cancel();
    // Asked again instead of noting who woke the wait, so a settling that ends just at the limit
    // still counts.
    co_return settling->isDone();
}

// Ends a running or paused take, with the capture's message in failure if an error caused the
// stop. The state is set to processing with no wait after the check, so a second stop, asked or
// caused by an error, returns at once.
QCoro::Task<void> RecordingController::stopTake(std::optional<QString> failure) {
    const RecordingStatus status = state().status();
    if (status != RecordingStatus::recording && status != RecordingStatus::paused) {
        co_return;
    }
    // Completes stopping_ on success and failure alike; finishForQuit may be waiting for it.
    struct StopEnds {
        std::shared_ptr<SharedCompletion> completion = SharedCompletion::pending();
        ~StopEnds() { completion->complete(); }
    } stopEnds;
    stopping_ = stopEnds.completion;
    try {
        set(state().copyWith({.status = RecordingStatus::processing}));
        cancelTimer();
        // Three cases, settled before any wait so that the time spent stopping is not counted. A
        // running clock gives now minus start, a paused take has its length in the state, and with
        // a pause still under way heldDuration_ has the value frozen by runPause.
        microseconds finalDuration = heldDuration_;
        if (startInstant_) {
            finalDuration = duration_cast<microseconds>(clock_->now() - *startInstant_);
        } else if (status == RecordingStatus::paused) {
            finalDuration = state().duration();
        }
        startInstant_.reset();
        cancelSubscriptions();
        // A pause or resume still talking to the plug-in ends first; it then sees the stop.
        co_await ignoreFailure(chain_);
        co_await finishStop(finalDuration, failure);
    } catch (...) {
        // The cause always goes to the log; the user is shown the capture's own message if there
        // was one. Whether a marker exists has to be read before errorPath clears markerId_.
        const QString cause = describeError(std::current_exception());
        AppLogger::recording().warning(QStringLiteral("Failed to stop recording"), cause);
        const bool recoverable = markerId_.has_value();
        errorPath(unfinishedText(failure ? *failure : QStringLiteral("The recording could not be saved: ") + cause,
                                 recoverable));
    }
}

// Turns the stopped capture into a completed take. The order matters: the movie is verified before
// anything of the take is given up, the sidecars are written before the settling is told of their
// paths, and only then does the state become completed. An exception that escapes goes to
// stopTake, which shows the error state.
QCoro::Task<void> RecordingController::finishStop(microseconds finalDuration, std::optional<QString> failure) {
    const RecordingResult result = co_await encoder_.stop();
    // The plug-in's path is preferred; if it reports none, the path the encoder was started with
    // is used. Without either it stays empty and the next check fails.
    const QString output = result.outputPath().empty() ? encoder_.outputPath().value_or(QString())
                                                       : QString::fromStdString(result.outputPath());
    // Before anything is written or cleaned up: without a movie, marker and checkpoint
    // are all that is left of the take.
    const QFileInfo movie(output);
    if (output.isEmpty() || !movie.isFile() || movie.size() <= 0) {
        throw std::runtime_error(("the movie " + (output.isEmpty() ? QStringLiteral("(no path)") : output) +
                                  " is missing or empty")
                                     .toStdString());
    }
    const bool device = state().selectedSourceKind() == RecordingSource::device;

    // Its last samples flushed (to the page cache): until the take's files are on the disk,
    // the checkpoint is what brings the pointer back after a power loss.
    if (auto checkpointer = std::move(checkpointer_)) {
        try {
            // If the flush fails, the sidecar below is still written, as it comes from the samples
            // in memory.
            co_await checkpointer->stop();
        } catch (const std::exception& e) {
            AppLogger::recording().warning(QStringLiteral("Cursor checkpoint could not be flushed"), describe(e));
        }
    }
    StopSidecars sidecars;
    // Moving out of an optional leaves it engaged with an emptied value, hence the explicit reset.
    // The count is taken before the recording moves on into the sidecars, because the log lines
    // further down need it.
    std::optional<quorvane::CursorRecording> cursor = std::move(cursor_);
    cursor_.reset();
    const std::size_t cursorSamples = cursor ? cursor->positions().size() : 0;
    if (!device && cursorSamples > 0) {
        sidecars.cursor = std::move(cursor);
    }
    std::optional<quorvane::KeystrokeRecording> keys = std::move(keys_);
    keys_.reset();
    const std::size_t keyEvents = keys ? keys->events().size() : 0;
    // No file is made for a take without keystrokes or for a device take; a missing file is the
    // normal sign of no data.
    if (!device && keyEvents > 0) {
        sidecars.keys = std::move(keys);
    }
    const std::optional<CameraConfig> camera = std::move(camera_);
    camera_.reset();
    // Decided by the frames that arrived, not by the settings: a chosen camera that gave no
    // picture gets no sidecar. Without a stored configuration the label is "Camera".
    if (result.cameraFrameCount() >= 1) {
        const quorvane::CameraSidecarMeta meta(camera ? camera->deviceLabel() : std::string("Camera"),
                                               static_cast<int>(result.cameraWidth()),
                                               static_cast<int>(result.cameraHeight()),
                                               static_cast<int>(result.cameraFrameCount()),
                                               result.cameraOffsetMicros(), result.cameraSelfViewX(),
                                               result.cameraSelfViewY());
        sidecars.camera = QByteArray::fromStdString(quorvane::json::dumpText(meta.toJson()));
    }
    // A reported size below 1 is taken as not given, and the encoder's size is used. Width and
    // height are judged separately.
    const int width = result.width() >= 1 ? static_cast<int>(result.width()) : encoder_.width();
    const int height = result.height() >= 1 ? static_cast<int>(result.height()) : encoder_.height();
    // The movie's own length where the plug-in measured it: the wall clock counts frames
    // the encoder may not have kept.
    if (result.durationMicros() > 0) {
        finalDuration = microseconds(result.durationMicros());
    }
    // The time of the stop, not of the start; metadata and history entry share this one value.
    const quorvane::Timestamp recordedAt = timestampOf(wallClock_());
    const quorvane::RecordingMetadata metadata(true, recordedAt, width, height, encoder_.fps(), finalDuration, device);
    sidecars.metadata = QByteArray::fromStdString(quorvane::json::dumpText(metadata.toJson()));

    // The closure owns its data, because it runs on a worker thread. The path is copied, being
    // needed again below, while the sidecars are moved in.
    auto write = [output, sidecars = std::move(sidecars)] { return writeStopSidecars(output, sidecars); };
    auto writing = quorvane::sidecar_file::startInWorker(std::move(write));
    auto outcome = co_await writing;
    const WrittenSidecars written = outcome.take();
    if (written.droppedCursorSamples > 0) {
        AppLogger::recording().warning(
            QStringLiteral("Left out %1 cursor sample(s) with a coordinate that is not finite").arg(written.droppedCursorSamples));
    }
    if (!device && cursorSamples > 0) {
        AppLogger::recording().info(QStringLiteral("Cursor data saved: %1 positions").arg(cursorSamples));
    }
    if (!device && keyEvents > 0) {
        AppLogger::recording().info(QStringLiteral("Keystroke data saved: %1 events").arg(keyEvents));
    }
    if (result.cameraFrameCount() >= 1) {
        AppLogger::recording().info(QStringLiteral("Camera sidecar saved: %1 frames").arg(result.cameraFrameCount()));
    }

    // The take is complete on the page cache; the disk gets it in the background, and the
    // marker and checkpoint go after that.
    TakeSettling settling;
    // Links this settling behind the one of the last take, which keeps their history entries from
    // crossing.
    settling.previous = settling_;
    settling.files = QStringList{output};
    // The camera's movie lies beside the main one under its full name plus an ending, as in
    // recording_5.mp4.camera.mov. It is synced only if it exists.
    if (const QString cameraMovie = output + QStringLiteral(".camera.mov"); QFileInfo(cameraMovie).isFile()) {
        settling.files << cameraMovie;
    }
    settling.files += written.paths;
    settling.history = history_;
    settling.historyEntry.emplace(output.toStdString(), recordedAt, width, height, encoder_.fps());
    settling.syncFiles = syncFiles_;
    // Path and marker id pass to the settling, which removes what they name. The members are
    // cleared so that the next take cannot act on this take's marker.
    settling.checkpointPath = std::move(checkpointPath_);
    settling.markers = markers_;
    settling.markerId = std::move(markerId_);
    checkpointPath_.reset();
    markerId_.reset();
    // Not awaited: the user sees the completed take without waiting for the disk. finishForQuit
    // and settled() find the running work through this member.
    settling_ = SharedCompletion::track(settleTake(std::move(settling)));
    const qint64 bytes = QFileInfo(output).size();

    const auto ms = duration_cast<milliseconds>(finalDuration).count();
    // The summary goes to the log only; neither the state nor the files depend on it.
    const NativePerfStats& perf = result.perfStats();
    const auto summary = quorvane::RecordingPerfSummary::fromStop(ms, encoder_.fps(), perf.droppedFrames(),
                                                                   perf.cpuPctAvg(), perf.cpuPctP95(),
                                                                   perf.memBytesPeak(), bytes);
    AppLogger::recording().info(QString::fromStdString(summary.format()));
    set(state().copyWith({.status = RecordingStatus::completed,
                          .duration = finalDuration,
                          .videoPath = output,
                          .error = failure ? std::optional(keptText(*failure)) : std::nullopt}));
}

// Gives up the current take and shows the message. Clearing markerId_ and checkpointPath_ only
// forgets them: a stored marker and the checkpoint file stay, and they are what the next start can
// recover from.
void RecordingController::errorPath(const QString& message) {
    encoder_.startForceReset();
    markerId_.reset();
    if (auto checkpointer = std::move(checkpointer_)) {
        // The task takes over the checkpointer, so its last flush can finish even if the
        // controller is destroyed meanwhile.
        startUnawaited(stopDetached(std::move(checkpointer)), loggingErrorSink());
    }
    checkpointPath_.reset();
    AppLogger::recording().warning(message);
    set(state().copyWith({.status = RecordingStatus::error, .error = message}));
    cancelSubscriptions();
    cancelTimer();
    startInstant_.reset();
    cursor_.reset();
    keys_.reset();
    camera_.reset();
}

// Lets go of a running take without setting a state, so listeners are told nothing. A stored
// marker and its checkpoint are left where they are, and a settling already under way runs to its
// end.
void RecordingController::dispose() {
    encoder_.startForceReset();
    if (auto checkpointer = std::move(checkpointer_)) {
        startUnawaited(stopDetached(std::move(checkpointer)), loggingErrorSink());
    }
    markerId_.reset();
    checkpointPath_.reset();
    cancelTimer();
    startInstant_.reset();
    cancelSubscriptions();
}

}  // namespace vantlo
