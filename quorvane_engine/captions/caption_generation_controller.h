#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/cancel_token.h"
#include "quorvane_engine/models/caption_audio_source.h"
#include "quorvane_engine/models/caption_segment.h"
#include "toolkit/provider_container.h"
#include "toolkit/state_notifier.h"

namespace quorvane {

class EditorProjectController;
class WhisperModelStore;

struct CaptionIdle {
    bool operator==(const CaptionIdle&) const = default;
};
struct CaptionDownloadingModel {
    double progress = 0.0;
    bool operator==(const CaptionDownloadingModel&) const = default;
};
struct CaptionExtracting {
    bool operator==(const CaptionExtracting&) const = default;
};
struct CaptionTranscribing {
    bool operator==(const CaptionTranscribing&) const = default;
};
struct CaptionDone {
    int count = 0;
    bool operator==(const CaptionDone&) const = default;
};
// A failed job, in words a person can act on; the technical details go to the log.
struct CaptionError {
    QString message;
    // Trying again may help (a connection, a damaged download); the tab offers Retry.
    bool retry = false;
    bool operator==(const CaptionError&) const = default;
};

// The step of a caption job a failure came from.
enum class CaptionJobStep { model, audio, transcription };

// The words for a failure of a step (the failure's own text is for the log).
CaptionError captionErrorFor(CaptionJobStep step, std::exception_ptr failure);

inline const QString kModelDownloadFailedText = QStringLiteral(
    "Couldn't download the speech model. Check the connection or the speech model address in Settings.");
struct CaptionCancelled {
    bool operator==(const CaptionCancelled&) const = default;
};

// What the captions tab shows of a caption job.
using CaptionGenerationStatus = std::variant<CaptionIdle, CaptionDownloadingModel, CaptionExtracting,
                                             CaptionTranscribing, CaptionDone, CaptionError, CaptionCancelled>;

// Whether a job runs in this state (the tab offers cancel instead of generate).
bool isCaptionJobRunning(const CaptionGenerationStatus& status);

// Runs one caption job at a time for the recording open in the editor: the speech model,
// the audio, whisper-cli, then the segments into the project in source time. Every outcome
// is a state; the project changes only after a complete transcription.
class CaptionGenerationController : public toolkit::StateNotifier<CaptionGenerationStatus> {
public:
    struct Steps {
        std::function<QCoro::Task<QString>(std::function<void(double)> onProgress, CancelToken token)> ensureModel;
        std::function<QCoro::Task<std::optional<QString>>(QString videoPath, CaptionAudioSource source,
                                                          CancelToken token)>
            extractAudio;
        std::function<QCoro::Task<std::vector<CaptionSegment>>(QString wavPath, QString modelPath, CancelToken token)>
            transcribe;
        // Where the source's audio starts in the movie; 0 on any failure.
        std::function<QCoro::Task<std::int64_t>(QString videoPath, CaptionAudioSource source)> audioOffset;
    };

    // The real steps: this store, the caption audio extractor, whisper-cli, the probe.
    static Steps defaultSteps(std::shared_ptr<WhisperModelStore> store);

    CaptionGenerationController(std::shared_ptr<EditorProjectController> project, Steps steps);
    // Disposes.
    ~CaptionGenerationController() override;

    // Completes when the job has ended; never throws. Refused (does nothing) while a job runs.
    QCoro::Task<void> generate(CaptionAudioSource source, QString videoPath);
    // Cancels the running job, if any.
    void cancel();
    // Cancels the running job; from then on no state is published.
    void dispose();

    bool running() const { return token_.has_value(); }
    bool disposed() const { return !life_->alive; }

private:
    struct Life {
        bool alive = true;
    };
    void publish(CaptionGenerationStatus status);

    std::shared_ptr<EditorProjectController> project_;
    Steps steps_;
    std::optional<CancelToken> token_;
    std::shared_ptr<Life> life_ = std::make_shared<Life>();
};

// The audio sources a recording offers: none, `mic` for one stream, or `mic`, `system` and
// `mixed` for two or more; none on any failure.
QCoro::Task<std::vector<CaptionAudioSource>> captionAudioSources(QString videoPath);

// The editor's caption controller, over the editor's project controller and the speech model
// store of the settings.
extern const toolkit::Provider<CaptionGenerationController> captionGenerationControllerProvider;

}  // namespace quorvane
