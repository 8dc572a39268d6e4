#pragma once

#include <QLockFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/utils/json_fwd.h"
#include "toolkit/provider_container.h"
#include "vantlo/state/required_provider.h"
#include "vantlo/state/session_marker.h"

namespace quorvane {
class RecordingHistoryStore;
}

namespace vantlo {

class SessionMarkerStore;

// One program run to its end: never through a shell.
struct ProcessRequest {
    QString program;
    QStringList arguments;
    QString workingDirectory;  // empty: the current folder
    bool includeParentEnvironment = true;
    bool runInShell = false;
};
struct ProcessOutcome {
    int exitCode = 0;
    QString out;
    QString err;
};
// Throws when the program cannot be started.
using ProcessRunner = std::function<QCoro::Task<ProcessOutcome>(ProcessRequest)>;

class ProcessStartException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// QProcess with an argument list; outputs decoded in the system's encoding.
ProcessRunner systemProcessRunner();

// A capture cut off before its clean stop, offered at start-up.
struct RecoveryCandidate {
    SessionMarker marker;
};

// Finds captures that a crash cut off and, at the user's choice, rebuilds each into an
// ordinary recording or deletes its files. A marker's paths are outside input: only a
// marker naming its own movie in a plain folder is acted on, and every file touched is
// derived from that movie, lies beside it and is a regular file (never a link).
class RecoveryService {
public:
    // lockFolder: where the instance lock lives (the support folder). history: where a take
    // found finished gets its entry (default: the application's).
    RecoveryService(std::shared_ptr<SessionMarkerStore> markerStore, ProcessRunner runner, QString lockFolder,
                    std::shared_ptr<quorvane::RecordingHistoryStore> history = nullptr);
    ~RecoveryService();

    // Never fails. While another running instance holds the lock there are no candidates.
    // A take whose stop wrote everything but ended before its marker went (the program
    // ended while the take's files were synced) is no candidate: its clean-up is completed
    // here (synced, listed in the history, checkpoint and marker removed), nothing copied.
    QCoro::Task<std::vector<RecoveryCandidate>> scan();
    // The recovered movie, or none; an unexpected failure is passed on after clean-up.
    QCoro::Task<std::optional<QString>> recover(RecoveryCandidate candidate, quorvane::RecordingHistoryStore& history);
    // Deletes the capture's files and its marker; only the marker removal can fail.
    QCoro::Task<void> discard(RecoveryCandidate candidate);

    // Why a marker must not be acted on; none when it may.
    static std::optional<QString> markerProblem(const SessionMarker& marker);
    // V's pause segments "<V>.seg1.mp4", "<V>.seg2.mp4"… that exist, in order.
    static QStringList segmentsOf(const QString& videoPath);

    struct StreamSummary {
        int video = 0;
        int audio = 0;
        std::int64_t frames = 0;
        int width = 0;
        int height = 0;
    };
    QCoro::Task<std::optional<StreamSummary>> probeStreams(QString path);

private:
    class WorkFolder;
    // ffprobe's answer when it ran, and is an object with a list of streams.
    QCoro::Task<std::optional<quorvane::Json>> probeStreamList(QStringList arguments);
    QCoro::Task<std::optional<QString>> rebuild(const SessionMarker& marker, quorvane::RecordingHistoryStore& history,
                                                const QString& folder);
    QCoro::Task<void> deleteSources(const SessionMarker& marker);
    QCoro::Task<bool> isFinishedTake(const SessionMarker& marker);
    QCoro::Task<void> completeFinishedTake(const SessionMarker& marker);
    static void safeDelete(const QString& videoPath, const QString& path);

    std::shared_ptr<SessionMarkerStore> markers_;
    ProcessRunner runner_;
    QString lockFolder_;
    std::shared_ptr<quorvane::RecordingHistoryStore> history_;
    std::unique_ptr<QLockFile> lock_;
};

inline const toolkit::Provider<RecoveryService> recoveryServiceProvider =
    requiredProvider<RecoveryService>("recoveryServiceProvider", "Override recoveryServiceProvider in main()");

}  // namespace vantlo
