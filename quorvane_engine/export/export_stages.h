#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/camera_frame_source.h"
#include "quorvane_engine/export/cancel_token.h"
#include "quorvane_engine/export/export_compositor.h"
#include "quorvane_engine/export/export_frame_schedule.h"
#include "quorvane_engine/export/export_job.h"
#include "quorvane_engine/export/export_perf_summary.h"
#include "quorvane_engine/export/frame_queue.h"
#include "quorvane_engine/export/ffmpeg_decoder.h"
#include "quorvane_engine/export/ffmpeg_probe.h"
#include "quorvane_engine/export/frame_stream.h"
#include "quorvane_engine/models/camera_sidecar_meta.h"

namespace quorvane {

// One frame between export stages: decoded (bgra of the decode size) or composed (the
// encoder's bytes of the render size), with its source frame index at the export rate.
struct ExportFrameRecord {
    QByteArray bytes;
    std::int64_t sourceIndex = 0;
};

using ExportFrameQueue = BoundedAsyncQueue<ExportFrameRecord>;

// The counters one export run shares between its stages (all on the UI thread).
struct ExportRunCounters {
    std::int64_t framesWritten = 0;
    std::int64_t framesSkipped = 0;
    std::int64_t framesComposed = 0;
    std::int64_t composeNanos = 0;
    // Where the compose stage waited: for a decoded frame, and for room for a composed one.
    std::int64_t waitDecodedNanos = 0;
    std::int64_t waitComposedNanos = 0;
    QStringList warnings;

    void addWarning(const QString& warning) {
        if (!warnings.contains(warning)) {
            warnings << warning;
        }
    }
    double composeMsPerFrame() const {
        return framesComposed > 0 ? double(composeNanos) / 1e6 / double(framesComposed) : 0.0;
    }
};

// The user's warning when the camera overlay could not be decoded.
inline const QString kCameraDecodeWarning =
    QStringLiteral("Camera could not be decoded; exported without the camera overlay.");

// Progress of the edited output at a source time: the edited position over the edited total,
// so a gap between slices holds still. Reported only where defined.
class ExportProgress {
public:
    ExportProgress(std::function<void(double)> onProgress, SourceOrderedClipList clips,
                   std::optional<Duration> fallbackTotal)
        : onProgress_(std::move(onProgress)), clips_(std::move(clips)), fallbackTotal_(fallbackTotal) {}

    void reportAt(Duration sourceTime) const;
    void report(double value) const {
        if (onProgress_) onProgress_(value);
    }

private:
    std::function<void(double)> onProgress_;
    SourceOrderedClipList clips_;
    std::optional<Duration> fallbackTotal_;
};

// The camera overlay of one export: its decoder (no larger than the largest overlay needs) and
// the frame source the compositor reads. Members in this order, so the source goes first.
struct ExportCamera {
    std::unique_ptr<FfmpegDecoder> decoder;
    std::unique_ptr<CameraFrameSource> source;
    double aspect = 1.0;
    QSize decodeSize{0, 0};
};

// The camera when the recording has a readable description, the overlay is enabled, has
// regions and the camera movie exists; otherwise none, silently. A failure to set it up costs
// the overlay, not the export: it is logged and the user's warning added to the counters.
ExportCamera setUpExportCamera(const std::optional<CameraSidecarMeta>& meta, const QString& videoPath,
                               const EditorProjectState& project, QSize outputSize,
                               const ExportFrameSchedule& schedule, ExportRunCounters& counters);

// The files an export reads, which its destination must not replace: the recording, its
// camera movie and the music, if any.
QStringList exportInputPaths(const ExportJob& job);

// Sizes and edit of one export, from the probed recording: the output size, the decode size
// (no larger than the output and the largest zoom need), the edit cut into slices and ended at
// the picture's end, and the frame schedule at the export rate. Sizes are the upright ones;
// `rotation` is the turn the decoder makes to get there.
struct ExportPlan {
    QSizeF sourceSize;
    int rotation = 0;
    QSizeF canvas;
    QSize output;
    QSize decodeSize;
    Duration sourceDuration{0};
    EditorProjectState sliced;
    SourceOrderedClipList clips;
    ExportFrameSchedule schedule;
};
ExportPlan planExport(const ExportJob& job, const FfmpegProbeResult& probe);

// The compositor painting every export frame at the plan's output size, over the camera if
// there is one (it must outlive the compositor).
std::unique_ptr<InProcessExportCompositor> makeExportCompositor(const ExportJob& job, const ExportPlan& plan,
                                                                const ExportCamera& camera);

// The decode stage: every frame of the stream into the decoded queue, numbered from the
// first index. Ends quietly when the queue was closed; any other failure cancels the stream,
// closes the queue and passes on. The queue is closed at the end.
QCoro::Task<void> runDecodeStage(FrameStream& frames, ExportFrameQueue& decoded, std::int64_t firstIndex);

// The compose stage on the UI thread: paints every decoded frame that an edit shows, and
// advances the compositor past the others (blank frames, which the encoder's trims drop).
class ExportComposeStage {
public:
    ExportComposeStage(ExportCompositor& compositor, SourceOrderedClipList clips, ExportFrameSchedule schedule,
                       ExportRunCounters& counters, const ExportProgress& progress);

    // Before the first decoded frame: the compositor's motion state follows from time 0.
    QCoro::Task<void> warmUp();
    // False when the composed queue was closed.
    QCoro::Task<bool> enqueueSourceFrame(std::int64_t sourceIndex, std::optional<QByteArray> raw,
                                         ExportFrameQueue& composed);
    // Warm-up, then every record of `decoded` into `composed`; closes `composed` at the end or
    // on failure.
    QCoro::Task<void> run(ExportFrameQueue& decoded, ExportFrameQueue& composed);

    // Zero bytes of the render size, made once and shared by every frame not composed.
    const QByteArray& blankFrame();

private:
    ExportCompositor& compositor_;
    SourceOrderedClipList clips_;
    ExportFrameSchedule schedule_;
    ExportRunCounters& counters_;
    const ExportProgress& progress_;
    QByteArray blank_;
};

// Throws the export's cancellation when the token was cancelled.
inline void throwIfCancelled(const CancelToken& token) {
    if (token.isCancelled()) {
        throw ExportCancelledException();
    }
}

// The first failure among one run's stages.
struct StageFailure {
    std::exception_ptr first;
};

// Runs one stage of `run`; its failure is kept (the first one only) and stops the other stages
// through the run's stopAll().
template <typename Run>
QCoro::Task<void> guardStage(QCoro::Task<void> stage, std::shared_ptr<Run> run, std::shared_ptr<StageFailure> failure) {
    try {
        co_await std::move(stage);
    } catch (...) {
        if (!failure->first) {
            failure->first = std::current_exception();
        }
        run->stopAll();
    }
}

// Disposes a run's compositor and camera source, once however often it is called.
template <typename Run>
QCoro::Task<void> disposeVisuals(Run& run) {
    if (run.visualsDisposed) {
        co_return;
    }
    run.visualsDisposed = true;
    if (run.compositor) {
        co_await run.compositor->dispose();
    }
    if (run.camera.source) {
        co_await run.camera.source->dispose();
    }
}

// Removes a file if it is there; a failure is no error (the caller is cleaning up).
void removeQuietly(const QString& path);

// One export into its destination: `produce` writes into a temporary file beside it; the
// written file must probe with a picture, else the run fails with the validation message; then
// it replaces the destination. The temporary folder goes however the run ends (a failure to
// remove it is logged); `what` names the export in the log ("Export", "GIF").
QCoro::Task<ExportPerfSummary> exportThroughTemporaryFile(
    const ExportJob& job, CancelToken token, QString what,
    std::function<QCoro::Task<ExportPerfSummary>(QString temporaryPath)> produce);

}  // namespace quorvane
