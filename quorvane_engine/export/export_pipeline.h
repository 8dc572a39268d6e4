#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/cancel_token.h"
#include "quorvane_engine/export/export_job.h"
#include "quorvane_engine/export/export_perf_summary.h"
#include "quorvane_engine/export/ffmpeg_encoder.h"
#include "quorvane_engine/export/ffmpeg_probe.h"

namespace quorvane {

// An argument the export cannot work with; `name` says which.
class ExportArgumentError : public std::invalid_argument {
public:
    ExportArgumentError(QString name, const QString& message)
        : std::invalid_argument(message.toStdString()), name_(std::move(name)) {}
    const QString& name() const { return name_; }

private:
    QString name_;
};

// Throws ExportArgumentError unless the settings are of `format` ("settings.format", saying
// `wrongFormat`), and for a frame rate below 1 ("settings.frameRate").
void checkExportSettings(const ExportSettings& settings, ExportFormat format, const QString& wrongFormat);

// Turns one edited recording into an MP4 (H.264 and AAC) at the chosen place. The recording
// is decoded by one ffmpeg process (only the span the edit shows, no larger than the output
// needs), every frame is painted on the UI thread by the frame compositor, and a second
// ffmpeg process cuts, retimes, fades and mixes through one filter graph while it encodes.
// The three stages overlap: reading the decoder's pipe, converting colours and feeding the
// encoder's pipe run on threads of their own with small bounded hand-offs, so a compose that
// holds the UI thread never stalls either pipe, and a slow stage holds the others back.
// The movie is written in a hidden folder beside the destination and moved into place when
// checked. Serves one export; cancellation goes through the token.
class ExportPipeline {
public:
    static inline const QString kMusicMissing =
        QStringLiteral("Background audio is missing. Replace it in the Audio panel.");
    static inline const QString kValidationFailed = QStringLiteral("Export validation failed.");

    // Throws ExportArgumentError for non-MP4 settings ("settings.format") and a frame rate
    // below 1 ("settings.frameRate").
    ExportPipeline(QString videoPath, QString outputPath, RecordingMetadata metadata,
                   std::optional<CursorRecording> cursorRecording, EditorProjectState project, ExportSettings settings,
                   std::shared_ptr<const DeviceFrameCatalog> deviceFrameCatalog,
                   std::shared_ptr<const MotionTuning> motionTuning);
    ~ExportPipeline();

    // Progress in 0..1: after the warm-up, after every frame handed to the encoder, and 1.0 at
    // the end. Throws ExportCancelledException when the token ended it.
    QCoro::Task<ExportPerfSummary> run(CancelToken cancelToken, std::function<void(double)> onProgress = {});

    const std::optional<FfmpegProbeResult>& probeResult() const { return probeResult_; }

    // What the encoder's pipe carries: yuv420p converted here over the band workers (the
    // default, measured faster: ffmpeg converts raw RGB on one thread), or the painted bgra.
    void setPipeFormat(FfmpegPixelFormat format) { pipeFormat_ = format; }
    FfmpegPixelFormat pipeFormat() const { return pipeFormat_; }

    // The scale-and-pad step behind the edit's graph, ending in "[outv_scaled]". It starts by
    // resampling the edit to the output rate: left to ffmpeg's own output rate conversion, a
    // slice at another speed gains frames and the picture drifts from the sound; the last
    // frame is passed on at the end, and the picture ends after `frames` frames, the edit's
    // length, so it lasts as long as the edit.
    static QString composeWithScalePad(const QString& graph, int width, int height, int fps, std::int64_t frames);
    // Size of a file; 0 on any error.
    static qint64 fileLength(const QString& path);

    // Busy time of the last run's stages beyond the summary (for the benchmark).
    struct StageTimes {
        qint64 decodeMs = 0;
        qint64 composeMs = 0;
        qint64 convertMs = 0;
        qint64 encodeMs = 0;
        qint64 composeWaitDecodedMs = 0;   // the UI thread waiting for the decoder
        qint64 composeWaitComposedMs = 0;  // the UI thread waiting for the encoder
        qint64 framesWritten = 0;
    };
    const StageTimes& lastStageTimes() const { return stageTimes_; }

private:
    QCoro::Task<ExportPerfSummary> runInto(CancelToken token, std::function<void(double)> onProgress,
                                           QString temporaryPath);

    ExportJob job_;
    std::optional<FfmpegProbeResult> probeResult_;
    FfmpegPixelFormat pipeFormat_ = FfmpegPixelFormat::yuv420p;
    StageTimes stageTimes_;
};

}  // namespace quorvane
