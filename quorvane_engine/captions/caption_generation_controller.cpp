/*
 * Runs a caption job as one coroutine: it gets the model, extracts the audio, transcribes it,
 * shifts the segments by the audio's start and writes them to the project. Progress and the final
 * outcome are published as states, with failures turned into user-facing text by
 * captionErrorFor(). token_ marks a job as running, and the shared Life flag tells a suspended job
 * whether the controller may still be touched. The steps are replaceable functions, and
 * defaultSteps() supplies the real ones.
 */
#include "quorvane_engine/captions/caption_generation_controller.h"

#include <QDir>
#include <QFileInfo>

#include "quorvane_engine/captions/caption_audio_extractor.h"
#include "quorvane_engine/captions/caption_errors.h"
#include "quorvane_engine/captions/caption_transcriber.h"
#include "quorvane_engine/captions/whisper_model_store.h"
#include "quorvane_engine/export/ffmpeg_probe.h"
#include "quorvane_engine/state/editor_project_controller.h"
#include "quorvane_engine/utils/app_logger.h"

namespace quorvane {

bool isCaptionJobRunning(const CaptionGenerationStatus& status) {
    return std::holds_alternative<CaptionDownloadingModel>(status) || std::holds_alternative<CaptionExtracting>(status) ||
           std::holds_alternative<CaptionTranscribing>(status);
}

namespace {

// A failed probe costs only the time shift, not the finished transcription, so it is logged and 0
// is returned.
QCoro::Task<std::int64_t> probedAudioOffset(QString videoPath, CaptionAudioSource source) {
    try {
        QCoro::Task<FfmpegProbeResult> probing = ffmpegProbe(videoPath);
        const FfmpegProbeResult probe = co_await std::move(probing);
        co_return captionAudioOffsetMicros(source, probe.audioStreams());
    } catch (const std::exception& error) {
        AppLogger::ffmpeg().warning(QStringLiteral("captions: audio offset unknown, using 0"), QString::fromUtf8(error.what()));
    }
    co_return 0;
}

// The work folder of a job, when it is one of ours.
void removeWorkFolder(const std::optional<QString>& wavPath) {
    if (!wavPath) {
        return;
    }
    QDir folder = QFileInfo(*wavPath).dir();
    // The path comes from a replaceable step, so the folder name is checked before anything is
    // deleted recursively; a WAV in an ordinary folder leaves that folder alone.
    if (folder.dirName().startsWith(QLatin1String(CaptionAudioExtractor::kFolderPrefix)) && folder.exists()) {
        folder.removeRecursively();
    }
}

// An exception_ptr can't be inspected directly, so it is rethrown here to reach its text.
QString detailOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

}  // namespace

// Rethrows the failure to sort it by type. Known types get their own sentence, and whatever
// matches none of them falls through to a general sentence for the step. The second value of each
// result says whether Retry is offered.
CaptionError captionErrorFor(CaptionJobStep step, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ModelDownloadException& e) {
        switch (e.kind()) {
            case ModelDownloadFailure::unreachable:
            case ModelDownloadFailure::httpStatus:
            case ModelDownloadFailure::stalled:
                return {kModelDownloadFailedText, true};
            case ModelDownloadFailure::refusedAddress:
                return {QStringLiteral("The speech model address in Settings must start with https://."), false};
            case ModelDownloadFailure::noSpace:
                return {e.message(), true};  // already a sentence, with the sizes
            case ModelDownloadFailure::tooLarge:
                return {QStringLiteral("The speech model address in Settings gives a file far larger than a speech "
                                       "model. Check the address."),
                        false};
            case ModelDownloadFailure::fileError:
                return {QStringLiteral("Couldn't save the speech model on this computer. Check the free space and "
                                       "try again."),
                        true};
            case ModelDownloadFailure::damaged:
                return {QStringLiteral("The downloaded speech model was damaged. Try again."), true};
        }
    } catch (const WhisperNotFoundException&) {
        return {QStringLiteral("Captions need whisper-cli, which isn't installed. Run scripts/setup --with-whisper "
                               "or put whisper-cli on the search path."),
                false};
    } catch (const CaptionJobException& e) {
        // Messages written as sentences for the user pass through; the rest are details.
        const QString& m = e.message();
        if (m.startsWith(QLatin1String("Not enough free space")) || m.startsWith(QLatin1String("No speech model")) ||
            m.startsWith(QLatin1String("The speech model"))) {
            // Of the three accepted openings, only lack of space is worth a retry, since the user
            // can free some and run the job again.
            return {m, m.startsWith(QLatin1String("Not enough"))};
        }
        if (m.startsWith(QLatin1String("whisper-cli not found"))) {
            // Reuses the sentence of the handler above, which doesn't show the searched paths, so
            // an empty list is enough. That handler returns at once, so the recursion goes one
            // level deep.
            return captionErrorFor(step, std::make_exception_ptr(WhisperNotFoundException({})));
        }
    } catch (...) {
    }
    // Reached by other exception types and by job messages with no known opening, when only the
    // step is known.
    switch (step) {
        case CaptionJobStep::model:
            return {QStringLiteral("Couldn't prepare the speech model. Try again."), true};
        case CaptionJobStep::audio:
            return {QStringLiteral("Couldn't read the audio of this recording."), true};
        case CaptionJobStep::transcription:
            break;
    }
    return {QStringLiteral("Couldn't transcribe this recording. Try again; the log has the details."), true};
}

CaptionGenerationController::Steps CaptionGenerationController::defaultSteps(std::shared_ptr<WhisperModelStore> store) {
    Steps steps;
    steps.ensureModel = [store](std::function<void(double)> onProgress, CancelToken token) {
        return store->ensureModel(std::move(onProgress), std::move(token));
    };
    // The extractor is a temporary that is gone once this returns, while its coroutine may still
    // be suspended, so extract() must not use its members after a wait.
    steps.extractAudio = [](QString videoPath, CaptionAudioSource source, CancelToken token) {
        return CaptionAudioExtractor().extract(std::move(videoPath), source, std::move(token));
    };
    steps.transcribe = [](QString wavPath, QString modelPath, CancelToken token) {
        return CaptionTranscriber().transcribe(std::move(wavPath), std::move(token), std::move(modelPath));
    };
    steps.audioOffset = &probedAudioOffset;
    return steps;
}

CaptionGenerationController::CaptionGenerationController(std::shared_ptr<EditorProjectController> project, Steps steps)
    : toolkit::StateNotifier<CaptionGenerationStatus>(CaptionGenerationStatus(CaptionIdle{})),
      project_(std::move(project)),
      steps_(std::move(steps)) {}

// Leaves a suspended job with alive set to false, so it doesn't touch this object when it resumes.
CaptionGenerationController::~CaptionGenerationController() { dispose(); }

void CaptionGenerationController::publish(CaptionGenerationStatus status) {
    if (life_->alive) {
        setState(std::move(status));
    }
}

// Only signals the job. token_ stays set until generate() has wound down, so running() remains
// true and a new job is refused until then.
void CaptionGenerationController::cancel() {
    if (token_) {
        token_->cancel();
    }
}

void CaptionGenerationController::dispose() {
    // Makes a repeated call harmless, such as the destructor's after an explicit dispose().
    if (!life_->alive) {
        return;
    }
    cancel();
    life_->alive = false;
}

QCoro::Task<void> CaptionGenerationController::generate(CaptionAudioSource source, QString videoPath) {
    // token_ serves as the busy flag. It is set below before the first wait, so a second call made
    // while the job is suspended is turned away here.
    if (token_ || !life_->alive) {
        AppLogger::ui().debug(QStringLiteral("captions: generate refused, a job is running"));
        co_return;
    }
    // The job outlives a disposed (even destroyed) controller until its running step has
    // ended: after every wait it checks `life` before it touches the controller again.
    const std::shared_ptr<Life> life = life_;
    const std::shared_ptr<EditorProjectController> project = project_;
    const Steps steps = steps_;
    // The job keeps its own copy because the member can't be read once the controller is gone; the
    // checks below rely on it seeing a cancel made through token_.
    const CancelToken token;
    token_ = token;
    std::optional<QString> wavPath;
    std::optional<CaptionGenerationStatus> outcome;
    // Moved forward just before each step starts, so the handler at the end knows which one
    // failed.
    CaptionJobStep step = CaptionJobStep::model;
    try {
        publish(CaptionDownloadingModel{0.0});
        // Each step's task is named before it is awaited: g++ 12 destroys temporaries inside
        // a co_await expression twice.
        const std::function<void(double)> onProgress = [this, life](double progress) {
            if (life->alive) {
                publish(CaptionDownloadingModel{progress});
            }
        };
        QCoro::Task<QString> ensuring = steps.ensureModel(onProgress, token);
        const QString model = co_await std::move(ensuring);
        // Repeated after every wait, since a step may finish normally although a cancel came in
        // meanwhile. The local `life` is read, not the member, which may no longer exist.
        if (!life->alive || token.isCancelled()) {
            throw CaptionCancelledException();
        }
        publish(CaptionExtracting{});
        step = CaptionJobStep::audio;
        QCoro::Task<std::optional<QString>> extracting = steps.extractAudio(videoPath, source, token);
        wavPath = co_await std::move(extracting);
        if (!life->alive || token.isCancelled()) {
            throw CaptionCancelledException();
        }
        if (!wavPath) {
            // A missing path is an expected result, not an exception, so it gets its own message,
            // without Retry.
            outcome = CaptionError{QStringLiteral("No audio could be extracted from this recording.")};
        } else {
            publish(CaptionTranscribing{});
            step = CaptionJobStep::transcription;
            QCoro::Task<std::vector<CaptionSegment>> transcribing = steps.transcribe(*wavPath, model, token);
            std::vector<CaptionSegment> segments = co_await std::move(transcribing);
            if (!life->alive || token.isCancelled()) {
                throw CaptionCancelledException();
            }
            // Transcribed times count from the start of the WAV, not of the movie: with an offset
            // of 500000, speech 2.0 s into the WAV belongs at 2.5 s.
            QCoro::Task<std::int64_t> offsetting = steps.audioOffset(videoPath, source);
            const std::int64_t offset = co_await std::move(offsetting);
            if (!life->alive || token.isCancelled()) {
                throw CaptionCancelledException();
            }
            segments = shiftCaptionSegments(std::move(segments), offset);
            // Counted before the move below, which leaves the vector's size unspecified.
            const int count = int(segments.size());
            // There is no wait from here to the end of the block, so the job can't be suspended
            // with only some of these edits made.
            project->setCaptionSource(source);
            project->replaceCaptionSegments(std::move(segments));
            project->setCaptionStyle(project->state().captionStyle().copyWith({.enabled = true}));
            outcome = CaptionDone{count};
        }
    } catch (const CaptionCancelledException&) {
        // Caught ahead of the general handler, which would report a cancel as an error.
        outcome = CaptionCancelled{};
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        AppLogger::ui().warning(QStringLiteral("captions: the job failed"), detailOf(failure));
        outcome = captionErrorFor(step, failure);
    }
    // Runs for every outcome and before the check for a disposed controller, so the work folder
    // goes even when nobody is left to see the result.
    removeWorkFolder(wavPath);
    if (!life->alive) {
        co_return;
    }
    // Cleared before the final state is published, so a listener reacting to that state finds
    // running() false and can start another job.
    token_.reset();
    if (outcome) {
        publish(std::move(*outcome));
    }
}

QCoro::Task<std::vector<CaptionAudioSource>> captionAudioSources(QString videoPath) {
    try {
        QCoro::Task<FfmpegProbeResult> probing = ffmpegProbe(videoPath);
        const FfmpegProbeResult probe = co_await std::move(probing);
        const std::size_t streams = probe.audioStreams().size();
        if (streams == 0) {
            co_return std::vector<CaptionAudioSource>{};
        }
        if (streams == 1) {
            // A lone stream is offered as `mic` whatever it holds; the extractor uses it for any
            // source.
            co_return std::vector<CaptionAudioSource>{CaptionAudioSource::mic};
        }
        // More than two streams still give these three choices, because chooseStreams() picks at
        // most two.
        co_return std::vector<CaptionAudioSource>{CaptionAudioSource::mic, CaptionAudioSource::system,
                                                  CaptionAudioSource::mixed};
    } catch (const std::exception& error) {
        AppLogger::ffmpeg().debug(QStringLiteral("captions: no audio sources: ") + QString::fromUtf8(error.what()));
    }
    // To the caller, a failed probe looks the same as a recording without audio.
    co_return std::vector<CaptionAudioSource>{};
}

// The model store is created when this factory runs and is then kept alive by the controller's
// ensureModel step.
const toolkit::Provider<CaptionGenerationController> captionGenerationControllerProvider{
    "captionGenerationControllerProvider", [](const toolkit::ProviderContainer& container) {
        return std::make_shared<CaptionGenerationController>(
            container.read(editorProjectControllerProvider),
            CaptionGenerationController::defaultSteps(WhisperModelStore::fromSettings()));
    }};

}  // namespace quorvane
